#include "backend/pkg/setup/outbound/connectivity.h"
#include "backend/pkg/setup/testing/fixture.h"
#include "backend/pkg/setup/wizard/store.h"

namespace tovak::setup {
namespace {

using test::Must;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kSchema[] = R"(
component: ovix
version: 1.0
profiles: {big: {parameters: [{name: EXTRA, category: advanced}]}}
parameters:
  - {name: HOST, category: standard, default: "a.{base_domain}"}
  - {name: ASKS, category: standard, value: {prompt: Pick, options: [x, y]}}
  - {name: BOUND, category: standard, value: {binding: "{1}"}}
  - {name: FIXED, category: standard, value: text}
  - {name: HIDDEN, category: standard, hidden_when: "{true}"}
  - {name: SHARED, category: advanced, scope: cluster}
  - name: MEMBER
    category: special
    type: file
    populate_with_prompt:
      category: standard
      prompt: Name
      type: string
      mode_override: {provisioned: {category: hidden, binding: "{provisioning.member_name}"}}
  - name: SITE
    category: advanced
    scope: local
    mode_override: {provisioned: {value: {binding: "{provisioning.configs.SITE}"}}}
  - name: PROXY
    category: constant
    value:
      binding: "{launcher.outbound_connectivity.proxy_credentials}"
      warn: "{provisioning.configs.PROXY}"
  - {name: PORT, category: constant, value: {binding: "{443}", warn: "{provisioning.configs.PORT}"}}
  - {name: BROKEN, category: constant, value: "{nope}"}
)";

class Evaluation : public test::SetupTest {
 protected:
  Evaluation() {
    EXPECT_OK(db_->SetCachedSchema("ovix", "1.0", "sha", kSchema));
    EXPECT_OK(UpdateComponentState(Context(), *db_,
                                   {.package = "ovix", .version = "1.0", .sha256 = "sha"}));
    EXPECT_OK(SaveOutboundConnectivity(
        *db_, BuildOutboundConnectivityCustomProxy("http://u:hunter2@proxy", "b")));
    EXPECT_OK(UpdateProvisioning(
        Context(), *db_, "ovix",
        {.member_name = "m1",
         .configs = {{"SITE", "hunter3"}, {"PROXY", "hunter4"}, {"PORT", "443"}, {"Token", "t"}}}));
  }

  json::Value Evaluate(std::string_view mode, std::string_view profile = "") {
    const json::Value request{
        {"component", "ovix"}, {"installationMode", mode}, {"profile", profile}};
    return Post("/api/configuration/evaluate", request.dump()).Json();
  }

  static std::vector<std::string> Names(const json::Value& form) {
    std::vector<std::string> names;
    for (const json::Value& field : form) names.push_back(json::ToText(field["name"]));
    return names;
  }
};

TEST_F(Evaluation, OffersWhatNeedsAnAnswer) {
  const json::Value reply = Evaluate("bootstrap", "big");
  EXPECT_THAT(Names(reply["standard"]), ElementsAre("HOST", "ASKS", "MEMBER"));
  EXPECT_THAT(Names(reply["advanced"]), ElementsAre("SHARED", "SITE", "EXTRA"));
  EXPECT_EQ(reply["standard"][0]["default"], "a.cloud.example");
  EXPECT_EQ(reply["standard"][1]["options"].dump(), R"(["x","y"])");
  EXPECT_THAT(
      reply["standard"][2].dump(),
      HasSubstr(
          R"("category":"special","prompt":"Name","type":"string","required":false,"default":"")"));
  EXPECT_EQ(reply["preconfigured"].dump(),
            R"({"BaseDomain_Display":"cloud.example","Outbound_Display":"Custom web proxy",)"
            R"("PORT":443,"PROXY":"u:****","Upstream_Display":"tcp.b:443"})");
  EXPECT_FALSE(reply.contains("inherited"));
}

TEST_F(Evaluation, ShowsWhatTheClusterImposesWithoutLoggingIt) {
  const json::Value reply = Evaluate("provisioned");
  EXPECT_THAT(Names(reply["standard"]), ElementsAre("HOST", "ASKS"));
  EXPECT_TRUE(reply.at("advanced").is_null());
  EXPECT_EQ(reply["inherited"].dump(),
            R"({"MEMBER":"m1","PORT":"443","PROXY":"hunter4","SITE":"hunter3"})");
  EXPECT_EQ(reply["locked_by_cluster"].dump(), R"({"SITE":"hunter3"})");
  EXPECT_EQ(reply["warnings"].dump(),
            R"({"PROXY":{"local_value":"u:****","cluster_value":"hunter4",)"
            R"("message":"Launcher configured: u:****, but cluster expects: hunter4"}})");
  EXPECT_THAT(log_.text(), Not(HasSubstr("hunter")));
}

TEST_F(Evaluation, NeedsAComponentAModeAndASchema) {
  auto error = [&](std::string body) { return Post("/api/configuration/evaluate", body).body; };
  EXPECT_EQ(error("{}"), "missing component parameter\n");
  EXPECT_EQ(error(R"({"component":"qg"})"), "missing installationMode parameter\n");
  EXPECT_EQ(error(R"({"component":"qg","installationMode":"m"})"),
            "Failed to get schema: package not cached for qg: no recorded identity "
            "(version=\"\" sha=\"\")\n");
}

class Join : public test::SetupTest {
 protected:
  test::Reply Fetch(std::string_view token, std::string_view component) {
    return Post("/api/cluster/fetch-config",
                json::Value{{"token", token}, {"component", component}}.dump());
  }
};

TEST_F(Join, StoresThePlanAndKeepsItsKey) {
  OnCloud(
      "/v1/consume/hunter2/x", 200,
      R"({"member-name":"m","type":"controller","configs":{"A":"1"},"cert":"C","key":"hunter2"})");
  json::Value reply = Fetch("tenant.example@hunter2/x", "vctl").Json();
  reply.erase("fetched_at");
  EXPECT_EQ(
      reply.dump(),
      R"({"member_name":"m","cert":"C","configs":{"A":"1"},"version":"","docker_digest":""})");
  EXPECT_EQ(cloud_.seen().at(0).headers.Get("Host") + cloud_.seen()[0].target,
            "plans.tenant.example/v1/consume/hunter2%2Fx");
  EXPECT_EQ(GetProvisioningForComponent(Context(), *db_, "vctl").value().key, "hunter2");
  EXPECT_FALSE(log_.Has("hunter2"));
}

TEST_F(Join, FailuresStoreNothingAndHideThePlanId) {
  OnCloud("/v1/consume/hunter2-other", 200, R"({"type":"controller"})");
  OnCloud("/v1/consume/hunter2-number", 200, R"({"configs":{"A":1}})");
  OnCloud("/v1/consume/hunter2-broken", [](auto&, http::ResponseWriter& reply) { reply.Abort(); });
  const std::tuple<std::string_view, int, std::string_view> cases[] = {
      {"", 400, "missing token"},
      {"a@b@hunter2", 400, "invalid token format (expected: tenant@plan_id)"},
      {"evil.example/?@hunter2", 400, "invalid token format"},
      {"t@hunter2-other", 400, "This token is for a vctl, not a ovix"},
      {"t@hunter2", 502, "Cluster API returned status 404"},
      {"t@hunter2-number", 502, "Failed to parse cluster config response"},
      {"t@hunter2-broken", 502, "Failed to fetch cluster config: plans.t: "},
  };
  for (auto [token, status, message] : cases) {
    const test::Reply reply = Fetch(token, "ovix");
    EXPECT_EQ(reply.status, status) << token;
    EXPECT_THAT(reply.body,
                ::testing::AllOf(::testing::StartsWith(message), Not(HasSubstr("hunter2"))));
  }
  EXPECT_FALSE(GetProvisioningForComponent(Context(), *db_, "ovix"));
  EXPECT_FALSE(log_.Has("hunter2"));
}

TEST_F(Join, MockPlansHaveRealKeysAndResetDropsOnePlan) {
  test::ScopedEnv mock("LAUNCHER_MOCK_JOIN", "true");
  for (const char* component : {"ovix", "brenlo", "vctl"})
    EXPECT_EQ(Fetch("any", component).status, 200);
  EXPECT_EQ(Fetch("any", "qg").status, 400);
  const ProvisioningData plan = GetProvisioningForComponent(Context(), *db_, "ovix").value();
  EXPECT_OK(net::CheckKeyPair({plan.cert, plan.key}));
  EXPECT_TRUE(cloud_.seen().empty());

  ASSERT_OK(UpdateComponentState(Context(), *db_, {.package = "ovix"}));
  Post("/api/cluster/reset-provisioning", "");
  Post("/api/cluster/reset-provisioning", R"({"component":"vctl"})");
  EXPECT_THAT(Must(GetWizardProgress(Context(), *db_)).provisioning,
              ElementsAre(::testing::Key("brenlo")));
}

}  // namespace
}  // namespace tovak::setup
