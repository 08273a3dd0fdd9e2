#include "backend/cmd/korvend/daemon/bind.h"

#include "backend/pkg/launcherlog/testing/capture.h"
#include "base/http/testing/testing.h"
#include "base/testing/testing.h"

namespace tovak::daemon {
namespace {

using test::Must;

TEST(ReadComponentID, BothFormatsAndTheirFaults) {
  const test::TempDir dir;
  dir.Write("id.yaml", "id: 1234567\nblank: ''\n");
  dir.Write("id.bin", std::string("\0\0\x01\x8a!", 5));
  dir.Write("short.bin", "ab");
  const std::pair<setup::BindingConfig, std::string> cases[] = {
      {{"{data}/id.yaml", "yaml_key", "id"}, "1234567"},
      {{"{data}/id.yaml", "yaml_key", "blank"}, "key \"blank\" is empty in"},
      {{"{data}/id.yaml", "yaml_key", "other"}, "key \"other\" not found in"},
      {{"{data}/id.bin", "binary_uint32", ""}, "18a"},
      {{"{data}/short.bin", "binary_uint32", ""}, "failed to read binary_uint32 from"},
      {{"{data}/id.bin", "json", ""}, "unsupported id_format \"json\""},
  };
  for (const auto& [binding, expected] : cases) {
    const auto id = readComponentID(binding, dir.path());
    EXPECT_THAT(id ? *id : id.error().message(), ::testing::StartsWith(expected));
  }
}

class Binding : public ::testing::Test {
 protected:
  Binding() {
    dir_.Write("id.yaml", "id: one\n");
    Must(db_->SetRegistration({.launcher_id = "launcher-1", .tenant_domain = "t.example"}));
  }

  // The first attempt fails, and `meanwhile` happens in the pause after it.
  bool Bind(const std::function<void()>& meanwhile) {
    const Binder binder{*db_, registration::Client(tenant_.client()), dir_.path(), false, clock_};
    bool sync = false;
    TaskGroup tasks;
    tasks.Go([&](const Context& ctx) {
      sync = binder.bindLauncherToComponent(
          ctx, {.component = "ovix", .binding = {{"{data}/id.yaml", "yaml_key", "id"}}});
    });
    EXPECT_TRUE(clock_.AwaitTimer(2s));
    meanwhile();
    clock_.Advance(2s);
    tasks.Wait();
    return sync;
  }

  test::LogCapture log_;
  test::TempDir dir_;
  FakeClock clock_;
  std::unique_ptr<db::Database> db_ = Must(db::Database::New(dir_ / "launcher.db"));
  std::atomic<int> attempts_ = 0;
  test::HttpServer tenant_{[this](http::Request&, http::ResponseWriter& reply) {
                             if (++attempts_ == 1) return reply.Error(503, "busy");
                             reply.Json(200, {{"bound", true}, {"ssh_public_key", "key"}});
                           },
                           {.tls = true}};
};

TEST_F(Binding, KeepsACertificateThatWasRenewedMeanwhile) {
  EXPECT_TRUE(Bind([&] {
    Must(db_->SetRegistration({.launcher_id = "launcher-1", .certificate_pem = "renewed"}));
  }));
  const auto stored = Must(db_->GetRegistration()).value();
  EXPECT_EQ(stored.certificate_pem, "renewed");
  EXPECT_EQ(stored.ovix_ssh_public_key, "key");
}

TEST_F(Binding, DoesNotUndoAReset) {
  EXPECT_FALSE(Bind([&] { Must(db_->ClearRegistration()); }));
  EXPECT_FALSE(Must(db_->GetRegistration()));
}

TEST_F(Binding, GivesNoKeyToAnotherRegistration) {
  EXPECT_FALSE(Bind([&] { Must(db_->SetRegistration({.launcher_id = "launcher-2"})); }));
  EXPECT_EQ(Must(db_->GetRegistration()).value().ovix_ssh_public_key, "");
}

}  // namespace
}  // namespace tovak::daemon
