#include "backend/pkg/launcherlog/testing/capture.h"
#include "backend/pkg/setup/outbound/client.h"
#include "backend/pkg/setup/outbound/connectivity.h"
#include "backend/pkg/setup/outbound/gateway.h"
#include "backend/pkg/setup/outbound/proxy_url.h"
#include "backend/pkg/setup/outbound/tenant.h"
#include "base/http/testing/testing.h"
#include "base/testing/testing.h"

namespace tovak::setup {
namespace {

using test::ErrorOf;
using test::Must;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ProxyURL, NeverShowsThePassword) {
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"", "", ""},
      {"http://proxy:3128", "http://proxy:3128", "http://proxy:3128"},
      {"http://a%20b:p%40w@proxy:3128/x", "http://a b:****@proxy:3128/x", "a b:****@proxy:3128"},
      {"http://user@proxy", "http://user:****@proxy", "user:****@proxy"},
      {"user:pw@proxy:3128", "****@proxy:3128", "****@proxy:3128"},
      {"http://user:p%zz@proxy", "****@proxy", "****@proxy"},
      {"http://user:p@ss/word@proxy", "****@proxy", "****@proxy"},
  };
  for (auto [url, displayed, logged] : cases) {
    EXPECT_EQ(DisplayProxyURL(url), displayed);
    EXPECT_EQ(maskPassword(url), logged);
  }
}

TEST(Connectivity, BuildsARecordForEachMode) {
  EXPECT_EQ(json::Write(BuildOutboundConnectivityCustomProxy("http://u:p%40w@h:1", "b.example")),
            R"({"mode":"custom_proxy","upstream":"tcp.b.example:443",)"
            R"("upstream_sni":"tcp.b.example","proxy_url":"http://u:p%40w@h:1",)"
            R"("proxy_url_no_auth":"http://h:1","proxy_credentials":"u:p@w","qg_address":"",)"
            R"("qg_tenant_type":"","verified":false})");
  EXPECT_EQ(BuildOutboundConnectivityAirgapped("t", "", "http://h").proxy_url, "");
  EXPECT_EQ(BuildOutboundConnectivityAirgapped("*.a.b", "g:1", "").upstream_sni, "tcp.a.b");

  const auto bare = BuildOutboundConnectivityUpstreamQG("acme.example.com", "g:443");
  EXPECT_EQ(json::Write(bare),
            json::Write(BuildOutboundConnectivityUpstreamQG("*.acme.example.com", "g:443")));
  const std::string inner = HashID("acme.example.comtovak");
  EXPECT_EQ(bare.proxy_credentials,
            inner.substr(0, 16) + ":" + HashID(inner + "tovak").substr(0, 16));
}

TEST(Connectivity, ChecksOverrides) {
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"[::1]:443", "a", "no error"},
      {"h", "", "upstream must be in host:port form (e.g. tcp."},
      {":443", "", "upstream host cannot be empty"},
      {"h:0", "", "upstream port must be"},
      {"h:65536", "", "upstream port must be"},
      {"", "a.b:443", "SNI must be a bare domain name"},
      {"", "a.b.", "SNI must be a valid domain"},
  };
  for (auto [upstream, sni, want] : cases) {
    OutboundConnectivity record;
    EXPECT_THAT(ErrorOf(ApplyConnectivityOverrides(record, upstream, sni)), StartsWith(want));
  }
}

TEST(Overrides, PreferExactKeysAndMatchWholeLabels) {
  const AddressOverrides overrides{{"*.x.y:443", "wild"}, {"e.x.y:443", "exact"}};
  EXPECT_EQ(lookupOutboundAddr(overrides, "b.a.x.y:443"), "wild");
  EXPECT_EQ(lookupOutboundAddr(overrides, "e.x.y:443"), "exact");
  for (const char* miss : {"x.y:443", "ax.y:443", "a.x.y:80"}) {
    EXPECT_EQ(lookupOutboundAddr(overrides, miss), std::nullopt) << miss;
  }
}

class Outbound : public ::testing::Test {
 protected:
  void SetTenant(const std::string& domain) {
    test::ScopedEnv variable("LAUNCHER_TENANT_DOMAIN", domain);
    ASSERT_OK(SeedTenantDomain(*db_));
  }

  test::LogCapture log_;
  test::TempDir dir_;
  std::unique_ptr<db::Database> db_ = Must(db::Database::New(dir_ / "db"));
};

TEST_F(Outbound, TenantIsSeededOnce) {
  EXPECT_EQ(ErrorOf(UpdateServiceURL(*db_)), "no tenant domain is configured");
  SetTenant("*.acme.example");
  SetTenant("other.example");
  EXPECT_EQ(Must(UpdateServiceURL(*db_)), "https://updates.acme.example");
}

TEST_F(Outbound, GatewayNeedsATenant) {
  ASSERT_OK(SaveOutboundConnectivity(*db_, BuildOutboundConnectivityUpstreamQG("t", "g:8443")));
  EXPECT_FALSE(Must(outboundProxyConfig(*db_)).proxy);
  SetTenant("acme.example");
  const ProxyDecision decision = Must(outboundProxyConfig(*db_));
  EXPECT_EQ(decision.proxy->user->name, BasicAuthUsername("*.acme.example"));
  EXPECT_EQ(lookupOutboundAddr(decision.overrides, decision.proxy->host), "g:8443");
}

TEST_F(Outbound, ClientFollowsTheSavedRecord) {
  SetTenant("acme.example");
  test::ScopedEnv no_proxy("NO_PROXY", "*");
  test::HttpServer server([](auto&, http::ResponseWriter& reply) { reply.WriteHeader(204); });
  const http::Client client = OutboundHTTPClient(*db_, 30s);
  auto get_with = [&](const OutboundConnectivity& record) {
    EXPECT_OK(SaveOutboundConnectivity(*db_, record));
    return ErrorOf(client.Get({}, "http://any.acme.example/x"));
  };

  EXPECT_EQ(get_with(BuildOutboundConnectivityAirgapped("", server.address(), "")), "no error");
  EXPECT_EQ(
      get_with(BuildOutboundConnectivityCustomProxy("http://u:hunter2@" + server.address(), "")),
      "no error");
  EXPECT_THAT(get_with(BuildOutboundConnectivityCustomProxy("u:hunter2@h:1", "")),
              EndsWith("invalid proxy URL: missing scheme or host"));

  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2);
  EXPECT_EQ(seen[0].headers.Get("Host"), "any.acme.example");
  EXPECT_EQ(seen[1].headers.Get("Proxy-Authorization"), http::BasicAuth("u", "hunter2"));
  EXPECT_THAT(log_.text(), HasSubstr("via web proxy u:****@"));
  EXPECT_FALSE(log_.Has("hunter2"));
}

TEST_F(Outbound, OffersOnlyAUsableCertificate) {
  const net::KeyPair pair = test::SelfSigned();
  auto offered_with = [&](const std::string& key) {
    EXPECT_OK(
        db_->SetRegistration({.private_key_pem = key, .certificate_pem = pair.certificate_pem}));
    return NewOutboundTransport(*db_).tls.certificate().has_value();
  };
  EXPECT_TRUE(offered_with(pair.key_pem));
  EXPECT_FALSE(offered_with(""));
  EXPECT_FALSE(log_.Has("unusable for mTLS"));
  EXPECT_FALSE(offered_with(test::SelfSigned().key_pem));
  EXPECT_TRUE(log_.Has("unusable for mTLS"));
}

}  // namespace
}  // namespace tovak::setup
