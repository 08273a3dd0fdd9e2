#include "base/testing/testing.h"
#include "vozida/internal/config/store.h"

namespace tovak::vozida::config {
namespace {

using test::ErrorOf;
using test::Must;

TEST(ConfigTest, ValidatesEachRule) {
  const struct {
    std::string record;
    std::vector<std::string> starts;
  } cases[] = {
      {"{}", {}},
      {fmt::format(R"({{"hostname":"{:a<63}"}})", ""), {}},
      {fmt::format(R"({{"hostname":"{:a<64}"}})", ""), {"hostname: "}},
      {R"({"hostname":"a\n","network":{"interface":"a b","mode":"x"}})",
       {"hostname: ", "network.interface: ", "network.mode: "}},
      {R"({"network":{"mode":"static"}})", {"network.address: required"}},
      {R"({"network":{"mode":"static","address":"10.0.0.5","gateway":"10.0.0.1\u0000\nup x"}})",
       {"network.address: must", "network.gateway: "}},
      {R"({"dns":{"servers":["::1","x"]},"ntp":{"servers":[""]},"proxy":{"enabled":true}})",
       {R"(dns.servers[1]: "x")", "ntp.servers[0]: ", "proxy: "}},
      {R"({"ssh":{"port":65536}})", {"ssh.port: must"}},
      {R"({"snmp":{"username":"a b","auth_passphrase":"twelve#chars"}})",
       {"snmp.username: 1-32", "snmp: auth_passphrase and priv_passphrase must", "snmp.auth_pass"}},
      {R"({"snmp":{"enabled":true}})",
       {"snmp.username: required", "snmp.allowed_sources: at least", "snmp: auth_passphrase"}},
      {R"({"snmp":{"enabled":true,"username":"u","provisioned_user":"u","allowed_sources":["x"]}})",
       {"snmp.allowed_sources[0]: "}},
  };
  for (const auto& [record, starts] : cases) {
    const auto messages = Must(json::Read<Config>(record)).Validate();
    ASSERT_EQ(messages.size(), starts.size()) << record;
    for (size_t i = 0; i < starts.size(); ++i)
      EXPECT_THAT(messages[i], testing::StartsWith(starts[i]));
  }
}

TEST(ConfigTest, SourcesBecomeNetworks) {
  auto parsed = [](std::string_view source) {
    const auto cidr = ParseSNMPSource(source);
    return cidr ? fmt::format("{}/{}", cidr->ip.ToString(), cidr->prefix) : cidr.error().message();
  };
  EXPECT_EQ(parsed("10.255.2.3/9"), "10.128.0.0/9");
  EXPECT_EQ(parsed("::1"), "::1/128");
  EXPECT_EQ(parsed("::ffff:10.1.2.3"), "10.1.2.3/32");
  EXPECT_EQ(parsed("::ffff:10.1.2.3/120"), "10.1.2.0/24");
  EXPECT_EQ(parsed("::ffff:0.0.0.0/96"), "\"::ffff:0.0.0.0/96\" matches every address");
  EXPECT_EQ(parsed("10.0.0.0/33"), "\"10.0.0.0/33\" is not a valid IP or CIDR");
}

TEST(StoreTest, RefusesOnlyNewFaults) {
  test::TempDir dir;
  Store store(dir / "config.json", {.dns = {.servers = {"bad"}}});
  auto patch = [&](std::string_view section, std::string_view body) {
    return store.Update([&](Config& cfg) { return cfg.PatchSection(section, body); });
  };
  EXPECT_OK(patch("hostname", R"({"hostname":"edge"})"));
  EXPECT_EQ(ErrorOf(patch("dns", R"({"servers":["bad","worse"]})")),
            R"(validation failed: dns.servers[1]: "worse" is not a valid IP)");
  EXPECT_FALSE(patch("dns", R"({"servers":[],"search_domains":1})"));
  EXPECT_EQ(store.Get().dns.servers.size(), 1u);
  EXPECT_EQ(json::Write(Must(Load(store.Path()))), json::Write(store.Get()));
}

}  // namespace
}  // namespace tovak::vozida::config
