#include "backend/pkg/registration/service.h"

#include "backend/pkg/launcherlog/testing/capture.h"
#include "backend/pkg/registration/testing/registrar.h"
#include "base/http/testing/testing.h"
#include "base/sync/signal.h"
#include "base/testing/testing.h"

namespace tovak::registration {
namespace {

using test::ErrorOf;
using test::Must;
using ::testing::StartsWith;

http::Handler Answer(int status, std::string body) {
  return [=](auto&, http::ResponseWriter& reply) { reply.Send(status, "text/plain", body); };
}

class Registration : public ::testing::Test {
 protected:
  Registration() { service_.SetHTTPClient(tenant_.client()); }

  db::RegistrationData Stored() { return Must(db_->GetRegistration()).value(); }

  test::LogCapture log_;
  test::TempDir home_;
  FakeClock clock_;
  Guarded<http::Handler> handler_{test::Registrar({.dns_names = {"UPDATES.t.example"}})};
  test::HttpServer tenant_{[this](auto& request, auto& reply) { handler_.Get()(request, reply); },
                           {.tls = true}};
  std::unique_ptr<db::Database> db_ = Must(db::Database::New(home_ / "db"));
  Service service_{*db_, /*is_appliance=*/false, clock_};
};

TEST_F(Registration, HappensOnceAndKeepsItsIdAcrossAReset) {
  EXPECT_EQ(ErrorOf(service_.ReRegister({})), "no stored registration to renew (err: <nil>)");
  ASSERT_OK(service_.EnsureRegistered({}, "t.example"));
  ASSERT_OK(service_.EnsureRegistered({}, "other.example"));
  const db::RegistrationData first = Stored();
  EXPECT_THAT(first.launcher_id, ::testing::MatchesRegex("launcher-[0-9a-f]{8}"));
  EXPECT_THAT(first.private_key_pem, StartsWith("-----BEGIN EC PRIVATE KEY-----"));
  EXPECT_EQ(first.ovix_ssh_username, "remote");
  EXPECT_TRUE(Service(*db_, false).IsRegistered());

  const http::Handler registrar = handler_.Set(Answer(204, ""));
  ASSERT_OK(service_.Unregister({}));
  EXPECT_TRUE(log_.Has("(continuing local cleanup): unregister failed with status 204"));
  ASSERT_EQ(tenant_.seen().size(), 2u);
  EXPECT_EQ(tenant_.seen()[1].headers.Get("Host") + tenant_.seen()[1].target,
            "launcher.t.example/v1/launcher/register/" + first.launcher_id);
  EXPECT_EQ(ErrorOf(service_.Unregister({})), "launcher is not registered (status: unregistered)");

  handler_.Set(registrar);
  ASSERT_OK(service_.EnsureRegistered({}, "t.example"));
  EXPECT_EQ(Stored().launcher_id, first.launcher_id);
  EXPECT_NE(Stored().private_key_pem, first.private_key_pem);
}

TEST_F(Registration, ABadAnswerToARenewalChangesNothing) {
  ASSERT_OK(service_.EnsureRegistered({}, "t.example"));
  const std::string before = json::Write(Stored());
  const json::Value for_another_key{{"certificate", Stored().certificate_pem}};
  const std::pair<http::Handler, std::string> cases[] = {
      {Answer(201, "made"), "registration failed with status 201: made"},
      {Answer(200, "<html>"), "failed to decode response: "},
      {Answer(200, "{}"), "failed to decode response: "},
      {Answer(200, for_another_key.dump()), "failed to decode response: tls: private key"},
      {[](auto&, http::ResponseWriter& reply) { reply.Abort(); }, "registration request failed: "},
  };
  for (const auto& [handler, message] : cases) {
    handler_.Set(handler);
    EXPECT_THAT(ErrorOf(service_.ReRegister({})), StartsWith("registration failed: " + message));
    EXPECT_TRUE(service_.IsRegistered() && service_.GetError());
    EXPECT_EQ(json::Write(Stored()), before);
  }
}

TEST_F(Registration, AFailedBackfillCanStillBeUnregistered) {
  handler_.Set(test::Registrar({.dns_names = {"elsewhere.example"}}));
  ASSERT_OK(service_.EnsureRegistered({}, "t.example"));
  handler_.Set(Answer(503, ""));
  EXPECT_FALSE(service_.EnsureRegistered({}, "t.example"));
  EXPECT_EQ(service_.GetStatus(), Status::kFailed);
  EXPECT_TRUE(db_->IsRegistered());
  EXPECT_OK(service_.Unregister({}));
  EXPECT_FALSE(db_->IsRegistered() || service_.GetError());
}

TEST_F(Registration, OneExchangeRunsAtATime) {
  ASSERT_OK(service_.EnsureRegistered({}, "t.example"));
  handler_.Set([](http::Request& request, auto&) { request.ctx.Wait(); });
  for (auto exchange : {&Service::ReRegister, &Service::Unregister}) {
    const size_t seen = tenant_.seen().size();
    TaskGroup tasks;
    tasks.Go([&](const Context& ctx) { (void)(service_.*exchange)(ctx); });
    ASSERT_TRUE(test::Eventually([&] { return tenant_.seen().size() > seen; }));
    EXPECT_EQ(ErrorOf(service_.ReRegister({})), "registration already in progress");
    EXPECT_EQ(ErrorOf(service_.Unregister({})), "registration already in progress");
  }
  EXPECT_FALSE(db_->IsRegistered());
}

TEST_F(Registration, RenewsThirtyDaysBeforeAnyIssuerEndsAndRetries) {
  const auto issuer = test::Identity::SelfSigned({.not_after = clock_.Now() + 30 * 24h + 6h});
  const http::Handler lasting = handler_.Set(test::Registrar({}, issuer.ChainPem()));
  ASSERT_OK(service_.EnsureRegistered({}, "t.example"));
  handler_.Set(Answer(500, ""));
  const Signal renewed;
  service_.StartCertificateRenewalLoop({}, [renewed] { renewed.Fire(); });

  ASSERT_TRUE(clock_.AwaitTimer(6h));
  clock_.Advance(6h);
  ASSERT_TRUE(test::Eventually([&] { return log_.Has("renewal failed (will retry)"); }));
  EXPECT_FALSE(renewed.Fired());

  handler_.Set(lasting);
  clock_.Advance(6h);
  ASSERT_TRUE(renewed.WaitFor(30s));
  EXPECT_FALSE(Stored().certificate_pem.contains(issuer.ChainPem()));
}

TEST_F(Registration, BindTakesAnyAnswerWithStatus200) {
  auto bind = [&](int status, std::string body) {
    handler_.Set(Answer(status, std::move(body)));
    return Client(tenant_.client()).Bind({}, "t.example", {"launcher-1", "7", "qg"});
  };
  EXPECT_TRUE(Must(bind(200, "")).bound);
  EXPECT_EQ(json::Write(Must(bind(200, R"({"ssh_public_key":"k"})"))),
            R"({"bound":false,"ssh_public_key":"k","ssh_username":""})");
  EXPECT_EQ(ErrorOf(bind(409, "taken")), "bind failed with status 409: taken");
}

}  // namespace
}  // namespace tovak::registration
