#include "backend/pkg/setup/outbound/connectivity.h"
#include "backend/pkg/setup/testing/fixture.h"

namespace tovak::setup {
namespace {

using test::Must;
using ::testing::HasSubstr;
using ::testing::Not;

class Connectivity : public test::SetupTest {
 protected:
  test::Reply Try(std::string body) { return Post("/api/connectivity/test", std::move(body)); }
  OutboundConnectivity Stored() { return Must(GetOutboundConnectivity(*db_)); }
};

TEST_F(Connectivity, APassedTestIsStored) {
  EXPECT_EQ(Try(R"({"servicesDomain":" s.example\n","upstream":"edge:1"})").body,
            R"({"success":true,"message":"Direct connection successful - package service )"
            "accessible\"}\n");
  EXPECT_EQ(cloud_.seen().at(0).headers.Get("Host"), "services.s.example");
  const OutboundConnectivity stored = Stored();
  EXPECT_EQ(fmt::format("{} {} {} {}", stored.upstream, stored.upstream_sni, stored.services_domain,
                        stored.verified),
            "edge:1 tcp.cloud.example s.example true");
}

TEST_F(Connectivity, NothingElseIsStoredAndNoPasswordIsShown) {
  OnCloud("/v1/package/metadata", 500, "");
  const std::tuple<std::string, int, std::string> cases[] = {
      {"{", 400, "invalid request body\n"},
      {R"({"proxyType":"x"})", 400, "unsupported mode: x\n"},
      {R"({"servicesDomain":"a:1"})", 400, R"("error":"invalid services domain: SNI must be a)"},
      {R"({"mode":"custom"})", 400, "Proxy URL is required for custom_proxy mode"},
      {R"({"mode":"upstream"})", 400, "QG address is required for upstream_qg mode"},
      {R"({"mode":"upstream","qgAddress":"g:1"})", 400, "no tenant domain is configured"},
      {R"({"upstream":"h:0"})", 400, "upstream port must be"},
      {R"({"mode":"airgapped","qgAddress":"g"})", 400, "invalid Quillon Gateway address: "},
      {R"({"mode":"airgapped","qgAddress":"g:1","proxyUrl":"u:hunter2@p"})", 400,
       "must be a valid"},
      {"{}", 200, R"({"success":false,"error":"Package service returned status: 500"})"},
      {R"({"mode":"custom","proxyUrl":"u:hunter2@p:1"})", 200, "must use http:// or https://"},
      {R"({"mode":"custom","proxyUrl":"http://u:hunter2%@p"})", 200, "Invalid proxy URL: "},
      {R"({"mode":"custom","proxyUrl":"http://u:hunter2@p"})", 200, "Connection failed: "},
      {R"({"mode":"airgapped","proxyUrl":"ignored"})", 200, "no seed bundles found"},
      {fmt::format(R"({{"mode":"airgapped","qgAddress":"{}","proxyUrl":" "}})",
                   test::UnusedAddress()),
       200, "is not reachable: "},
  };
  for (const auto& [body, status, message] : cases) {
    const test::Reply reply = Try(body);
    EXPECT_EQ(reply.status, status) << body;
    EXPECT_THAT(reply.body, ::testing::AllOf(HasSubstr(message), Not(HasSubstr("hunter2"))));
  }
  EXPECT_FALSE(Stored().verified);
  EXPECT_THAT(log_.text(), Not(HasSubstr("hunter2")));
}

TEST_F(Connectivity, TheMaskedProxyURLStandsForTheStoredOne) {
  for (const char* url : {"http://u:hunter2%@p", "u:hunter2@p:1", "http://u:hunter2@p:1"}) {
    ASSERT_OK(SaveOutboundConnectivity(*db_, BuildOutboundConnectivityCustomProxy(url, "b")));
    EXPECT_THAT(Get("/api/connectivity").body, Not(HasSubstr("hunter2")));
  }
  const json::Value shown = Get("/api/connectivity").Json();
  EXPECT_EQ(shown["proxy_credentials"], "u:****");
  EXPECT_EQ(shown["proxy_url"], "http://u:****@p:1");
  EXPECT_EQ(Must(UnmaskProxyURL(Context(), *db_, "http://u:****@p:1")), "http://u:hunter2@p:1");
  EXPECT_EQ(Must(UnmaskProxyURL(Context(), *db_, "http://u:****@thief:1")),
            "http://u:****@thief:1");
}

TEST_F(Connectivity, AnAirGapNeedsOnlyTheTenantToAnswerAtTheGateway) {
  ASSERT_OK(db_->SetStateValue("tenant_domain", "t.example"));
  OnCloud("/", [](auto&, http::ResponseWriter& reply) { reply.Redirect(302, "/elsewhere"); });
  const json::Value posted{{"mode", "airgapped"}, {"qgAddress", cloud_.address()}};
  EXPECT_EQ(Try(posted.dump()).Json()["message"],
            "Quillon Gateway " + cloud_.address() +
                " reachable. Local update service reachable at https://updates.t.example");
  ASSERT_EQ(cloud_.seen().size(), 1u);
  EXPECT_EQ(cloud_.seen()[0].headers.Get("Host"), "login.t.example");
  EXPECT_EQ(Stored().upstream_sni, "tcp.t.example");
}

TEST_F(Connectivity, SettingsThatCannotBeStoredAreNoSuccess) {
  ASSERT_OK(db_->Close());
  EXPECT_EQ(Try("{}").body,
            "{\"success\":false,\"error\":\"Failed to save connectivity settings\"}\n");
}

}  // namespace
}  // namespace tovak::setup
