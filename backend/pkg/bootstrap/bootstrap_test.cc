#include "backend/pkg/bootstrap/bootstrap.h"

#include "backend/pkg/setup/outbound/connectivity.h"
#include "base/testing/testing.h"

namespace tovak::bootstrap {
namespace {

using test::Must;

struct Bootstrap : testing::Test {
  Result<void> Process(std::string_view text, state::State state = state::State::kUnscoped) {
    return ProcessBootstrapConfig(*db, state, dir.Write("file", text));
  }

  test::TempDir dir;
  std::unique_ptr<db::Database> db = Must(db::Database::New(dir / "db"));
};

TEST_F(Bootstrap, StoresTheDomainAndThenTheRouteBuiltOnIt) {
  ASSERT_OK(Process(R"({"base_domain":"corp.test",
                        "upstream":{"mode":"custom_proxy","proxy_url":"http://u:p@proxy:3128"}})"));
  auto record = Must(setup::GetOutboundConnectivity(*db));
  EXPECT_EQ(record.proxy_url, "http://u:p@proxy:3128");
  EXPECT_THAT(record.upstream, testing::HasSubstr("corp.test"));
  EXPECT_TRUE(record.verified);
  EXPECT_FALSE(dir.Has("file"));

  ASSERT_OK(Process(R"({"upstream":{"mode":"upstream_qg","qg_address":"gw:443","qg_tenant":"t.test",
                                    "upstream":"ignored","upstream_sni":"edge.t.test"}})"));
  EXPECT_EQ(Must(setup::GetOutboundConnectivity(*db)).upstream_sni, "edge.t.test");
  EXPECT_THAT(dir.Read("file.processed"), testing::HasSubstr("upstream_qg"));
}

TEST_F(Bootstrap, LeavesAConfiguredApplianceAlone) {
  EXPECT_OK(ProcessBootstrapConfig(*db, state::State::kUnscoped, dir / "absent"));
  ASSERT_OK(Process(R"({"base_domain":"corp.test"})", state::State::kScoped));
  EXPECT_FALSE(db->GetBaseDomain());
  EXPECT_TRUE(dir.Has("file"));
}

TEST_F(Bootstrap, AFileThatFailsKeepsItsName) {
  const std::pair<const char*, const char*> cases[] = {
      {"[]", "failed to parse bootstrap config: "},
      {R"({"upstream":{"mode":"airgapped"}})", "invalid bootstrap config: invalid upstream mode: "},
      {R"({"upstream":{"mode":"upstream_qg"}})", "invalid bootstrap config: qg_address is"},
      {R"({"upstream":{"mode":"custom_proxy"}})", "invalid bootstrap config: proxy_url is"},
      {R"({"upstream":{"mode":"direct","upstream":"no port"}})", "invalid upstream override: "},
  };
  for (const auto& [text, error] : cases) {
    EXPECT_THAT(test::ErrorOf(Process(text)), testing::StartsWith(error));
    EXPECT_FALSE(dir.Has("file.processed"));
  }
}

}  // namespace
}  // namespace tovak::bootstrap
