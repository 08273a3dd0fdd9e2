#include "backend/pkg/registration/testing/registrar.h"
#include "backend/pkg/setup/testing/fixture.h"
#include "backend/pkg/setup/wizard/store.h"

namespace tovak::setup {
namespace {

using test::Must;
using ::testing::_;

constexpr char kRegisterPath[] = "/v1/launcher/register";

class RemoteAccess : public test::SetupTest {
 protected:
  RemoteAccess() {
    EXPECT_OK(db_->SetStateValue("tenant_domain", "*.t.example"));
    OnCloud(kRegisterPath, test::Registrar({}));
  }

  std::string Status() { return Get("/api/remote-access").Json().dump(); }
  std::string Check() { return Get("/api/remote-access/check-tenant").Json().dump(); }
  test::Reply Enable() { return Post("/api/remote-access/enable", ""); }
  test::Reply Reset() { return Post("/api/remote-access/reset", ""); }
};

TEST_F(RemoteAccess, NeedsATenantDomain) {
  ASSERT_OK(db_->SetStateValue("tenant_domain", ""));
  EXPECT_EQ(Status(), R"({"status":"unregistered","error":"no tenant domain is configured",)"
                      R"("can_enable":false})");
  EXPECT_EQ(Check(), R"({"available":false,"error":"no tenant domain is configured"})");
  EXPECT_EQ(Enable().status, 400);
  EXPECT_EQ(service_.TryAutoRegister({}), false);
  EXPECT_EQ(Reset().status, 200);
}

TEST_F(RemoteAccess, EnableStartsTheTunnelAndResetUndoesItAll) {
  const Signal started;
  EXPECT_CALL(daemon_, StartTunnelIfRegistered(_, "127.0.0.1:8080")).WillOnce([started] {
    started.Fire();
  });
  std::vector<bool> registered_at_sync;
  ON_CALL(daemon_, SyncSshdAuthorizedKey).WillByDefault([&] {
    registered_at_sync.push_back(db_->IsRegistered());
  });
  Check();
  EXPECT_EQ(Enable().status, 200);
  EXPECT_TRUE(started.WaitFor(30s));
  const std::string id = Must(GetWizardProgress(Context(), *db_)).remote_access.value().launcher_id;
  EXPECT_EQ(Status(), R"({"status":"registered","launcher_id":")" + id +
                          R"(","tenant_domain":"t.example","can_enable":false})");

  // The certificate does not name the update service, so this asks for another.
  OnCloud(kRegisterPath, 503, "busy");
  EXPECT_EQ(Enable().status, 500);
  EXPECT_EQ(Status(), R"({"status":"failed","error":"registration failed: registration failed )"
                      R"(with status 503: busy","can_enable":true})");

  EXPECT_EQ(Reset().status, 200);
  EXPECT_THAT(registered_at_sync, ::testing::ElementsAre(true, false));
  EXPECT_FALSE(IsTenantDetected(*db_) || Must(GetWizardProgress(Context(), *db_)).remote_access);
}

TEST_F(RemoteAccess, AResetThatCannotClearSaysSo) {
  OnCloud(kRegisterPath, [](http::Request& request, auto&) { request.ctx.Wait(); });
  TaskGroup tasks;
  tasks.Go([&](const Context& ctx) { EXPECT_FALSE(service_.TryAutoRegister(ctx)); });
  ASSERT_TRUE(test::Eventually([&] { return Status().contains("pending"); }));
  EXPECT_EQ(Reset().body, "{\"success\":false,\"error\":\"registration already in progress\"}\n");
  tasks.Stop();

  ASSERT_OK(db_->Close());
  const test::Reply reply = Reset();
  EXPECT_EQ(reply.status, 500);
  EXPECT_THAT(reply.body, ::testing::HasSubstr("failed to clear registration: "));
}

TEST_F(RemoteAccess, TheCheckRemembersAFailureBrieflyAndASuccessForGood) {
  OnCloud("/", [](auto&, http::ResponseWriter& reply) { reply.Abort(); });
  EXPECT_EQ(Check(), R"({"available":false,"tenant_domain":"t.example"})");
  EXPECT_EQ(service_.TryAutoRegister({}), false);

  OnCloud("/", 500, "");
  clock_.Advance(29s);
  EXPECT_EQ(Check(), R"({"available":false,"tenant_domain":"t.example"})");
  EXPECT_EQ(service_.TryAutoRegister({}), true);
  clock_.Advance(1s);
  EXPECT_EQ(Check(), R"({"available":true,"tenant_domain":"t.example"})");
  ASSERT_OK(db_->SetStateValue("tenant_domain", "other.example"));
  EXPECT_EQ(Check(), R"({"available":true,"tenant_domain":"t.example"})");
}

}  // namespace
}  // namespace tovak::setup
