#include <set>

#include "backend/pkg/setup/outbound/connectivity.h"
#include "backend/pkg/setup/testing/fixture.h"
#include "backend/pkg/setup/wizard/store.h"
#include "base/sync/signal.h"

namespace tovak::setup {
namespace {

using test::Must;

class WizardRoutes : public test::SetupTest {
 protected:
  std::string State() { return json::Dump(Get("/api/wizard/state").Json()); }
  WizardProgress Stored() { return Must(GetWizardProgress(Context(), *db_)); }
};

TEST_F(WizardRoutes, RefuseOtherMethodsAndBodies) {
  for (const char* path :
       {"/api/wizard/state", "/api/wizard/state/reset", "/api/wizard/component",
        "/api/wizard/validations", "/api/wizard/configuration", "/api/package/metadata",
        "/api/configuration/evaluate", "/api/cluster/fetch-config"}) {
    EXPECT_EQ(test::Call(router_, "PUT", path).body, "Method not allowed\n") << path;
    EXPECT_EQ(Post(path, "").body, "Invalid request body\n") << path;
  }
  EXPECT_EQ(Post("/api/wizard/state", R"({"remote_access":{"completed_at":0}})").status, 400);
}

TEST_F(WizardRoutes, FreeValuesComeBackSortedAndWhole) {
  EXPECT_EQ(State(), R"({"component":{},"validations":{}})");
  Post("/api/wizard/state",
       R"({"config":{"PORT":8080.0,"NONE":null},"config_data":{"b":1000000,"a":{}},"mine":1})");
  EXPECT_EQ(State(), R"({"component":{},"validations":{},"config":{"NONE":null,"PORT":8080},)"
                     R"("config_data":{"a":{},"b":1000000}})");
}

TEST_F(WizardRoutes, TheChoiceIsReadAloneAsTheWholeRecordHasIt) {
  auto choice = [&] { return json::Write(Must(GetWizardChoice(Context(), *db_))); };
  EXPECT_EQ(choice(), R"({"component":{},"validations":{}})") << "nothing saved";
  ASSERT_OK(SaveWizardProgress(
      Context(), *db_,
      {.component = {.package = "ovix", .version = "1.2", .profiles = {{{"b", 1}, {"a", 2}}}},
       .config = {{"X", "y"}},
       .provisioning = {{"ovix", {.member_name = "m", .version = "1.3"}}}}));
  const WizardProgress stored = Stored();
  EXPECT_EQ(choice(), json::Write(WizardProgress{.component = stored.component,
                                                 .provisioning = stored.provisioning}));
  ASSERT_OK(ClearWizardProgress(Context(), *db_));
  EXPECT_EQ(choice(), R"({"component":{},"validations":{}})");
}

TEST_F(WizardRoutes, APostKeepsWhatTheConsoleDoesNotOwn) {
  ASSERT_OK(SaveWizardProgress(Context(), *db_,
                               {.component = {.package = "ovix", .docker_digest = "d"},
                                .certificates = CertificatesState{.method = "upload"},
                                .provisioning = {{"ovix", {.member_name = "m"}}},
                                .ui_state = UIState()}));
  Post("/api/wizard/state",
       R"({"component":{"package":"qg"},"certificates":null,"provisioning":{"qg":{}}})");
  EXPECT_EQ(Stored().component.docker_digest, "d");
  EXPECT_EQ(Stored().certificates.value().method, "upload");
  EXPECT_THAT(Stored().provisioning, ::testing::ElementsAre(::testing::Key("ovix")));
  EXPECT_FALSE(Stored().ui_state);

  Post("/api/wizard/component", R"({"package":"qg"})");
  EXPECT_EQ(Stored().component.docker_digest, "d");
  Post("/api/wizard/component", R"({"package":"vctl"})");
  EXPECT_EQ(Stored().component.docker_digest, "");
}

TEST_F(WizardRoutes, NeverShowAPlansSecrets) {
  ASSERT_OK(UpdateProvisioning(Context(), *db_, "ovix",
                               {.token = "acme@hunter2",
                                .parsed_token = {{"tenant", "acme"}, {"plan_id", "hunter2"}},
                                .key = "hunter2"}));
  EXPECT_THAT(State(),
              ::testing::HasSubstr(
                  R"("token":"acme@****","parsed_token":{"plan_id":"****","tenant":"acme"},)"
                  R"("member_name":"","cert":"","key":"","configs":null,)"));
  EXPECT_EQ(Stored().provisioning["ovix"].key, "hunter2");
  EXPECT_FALSE(log_.Has("hunter2"));
}

TEST_F(WizardRoutes, ResetClearsTheNamedParts) {
  Post("/api/wizard/state", R"({"component":{"package":"qg"},"config":{"A":1}})");
  EXPECT_EQ(Post("/api/wizard/state/reset", R"({"fields":["all","config"]})").body,
            "{\"status\":\"ok\",\"cleared\":[\"all\",\"config\"]}\n");
  EXPECT_EQ(State(), R"({"component":{"package":"qg"},"validations":{}})");
  EXPECT_TRUE(Post("/api/wizard/state/reset", "{}").Json().at("cleared").is_null());

  ASSERT_OK(db_->SetStateValue("tenant_detected", "true"));
  EXPECT_EQ(Post("/api/wizard/state/reset", R"({"fields":["all"]})").Json()["cleared"], "all");
  EXPECT_EQ(Stored().component.package + Must(db_->GetStateValue("tenant_detected")), "");
}

TEST_F(WizardRoutes, AnInstalledApplianceKeepsItsComponent) {
  ASSERT_OK(daemon_.SetState(state::State::kRunning));
  const std::tuple<const char*, const char*, int> cases[] = {
      {"/api/wizard/state", "{}", 409},
      {"/api/wizard/state", R"({"component":{"package":"qg"}})", 200},
      {"/api/wizard/component", "{}", 409},
      {"/api/wizard/state/reset", R"({"fields":["config","component"]})", 409},
      {"/api/wizard/state/reset", R"({"fields":["config"]})", 200},
      {"/api/wizard/configuration", "{}", 200},
  };
  for (auto [path, body, status] : cases)
    EXPECT_EQ(Post(path, body).status, status) << path << body;
}

TEST_F(WizardRoutes, OnlyAWholePostReplacesADamagedRecord) {
  ASSERT_OK(db_->SetStateValue("wizard_progress", "{"));
  EXPECT_EQ(Get("/api/wizard/state").body, "Failed to get wizard state\n");
  EXPECT_EQ(Post("/api/wizard/state/reset", "{}").body, "Failed to get wizard state\n");
  EXPECT_EQ(Post("/api/wizard/validations", "{}").body, "Failed to update validations\n");
  EXPECT_EQ(Post("/api/wizard/state", "{}").status, 200);
  EXPECT_EQ(Get("/api/wizard/state").status, 200);
}

// The parts of the stored record that each save wrote or removed, as the store's own connection
// saw them.
class StoreWrites {
 public:
  explicit StoreWrites(db::Database& db) : sql_(db.GetDB()) {
    Must(sql_.ExecScript(R"(
        CREATE TEMP TABLE touched (part TEXT);
        CREATE TEMP TRIGGER added AFTER INSERT ON wizard_progress_parts
          BEGIN INSERT INTO touched VALUES (new.part); END;
        CREATE TEMP TRIGGER changed AFTER UPDATE ON wizard_progress_parts
          BEGIN INSERT INTO touched VALUES (new.part); END;
        CREATE TEMP TRIGGER removed AFTER DELETE ON wizard_progress_parts
          BEGIN INSERT INTO touched VALUES (old.part); END;)"));
  }
  // Since the last call.
  std::set<std::string> Take() {
    std::set<std::string> parts;
    for (const auto& row : Must(sql_.Query("SELECT part FROM touched"))) parts.insert(row.Text(0));
    Must(sql_.Exec("DELETE FROM touched"));
    return parts;
  }

 private:
  sqlite::Connection& sql_;
};

TEST_F(WizardRoutes, ASmallSaveLeavesALargeStoredPartAsItIs) {
  const std::string domain(512 << 10, 'd');
  const std::string posted = fmt::format(
      R"({{"certificates":{{"method":"upload","domain":"{}"}},"provisioning":{{"x":{{}}}}}})",
      domain);
  ASSERT_EQ(Post("/api/wizard/state", posted).status, 200);
  ASSERT_OK(UpdateProvisioning(Context(), *db_, "ovix", {.member_name = "m"}));
  StoreWrites writes(*db_);
  ASSERT_EQ(Post("/api/wizard/state", R"({"config_data":{"tag":"small"}})").status, 200);
  // Neither the certificates nor the plans are read or written; what was not posted goes.
  EXPECT_THAT(writes.Take(), ::testing::ElementsAre("component", "config_data", "validations"));
  ASSERT_EQ(Post("/api/wizard/component", R"({"package":"ovix"})").status, 200);
  ASSERT_EQ(Post("/api/wizard/state/reset", R"({"fields":["config_data"]})").status, 200);
  EXPECT_THAT(writes.Take(), ::testing::ElementsAre("component", "config_data"));

  // Read back whole, by the routes and by a store opened again on the same file.
  const std::string expected =
      fmt::format(R"({{"component":{{"package":"ovix"}},"validations":{{}},)"
                  R"("certificates":{{"method":"upload","domain":"{}"}},)"
                  R"("provisioning":{{"ovix":{{"token":"","member_name":"m","cert":"","key":"",)"
                  R"("configs":null,"fetched_at":"0001-01-01T00:00:00Z"}}}}}})",
                  domain);
  EXPECT_EQ(State(), expected);
  const auto again = Must(db::Database::New(home_ / "launcher.db"));
  EXPECT_EQ(json::Write(Must(GetWizardProgress(Context(), *again))), expected);
  EXPECT_EQ(Must(WizardProgressSize(Context(), *again)), expected.size());
}

// A home that an older build kept: its record, one text, is read as it is, and taken apart whole by
// the first change.
TEST_F(WizardRoutes, ARecordKeptWholeIsReadAndTakenApart) {
  const WizardProgress whole{.component = {.package = "ovix", .docker_digest = "d"},
                             .config = {{"A", 1.0}},
                             .certificates = CertificatesState{.method = "upload"},
                             .provisioning = {{"ovix", {.member_name = "m"}}}};
  ASSERT_OK(db_->SetStateValue("wizard_progress", json::Write(whole)));
  EXPECT_EQ(State(), json::Write(whole));
  EXPECT_EQ(json::Write(Must(GetWizardChoice(Context(), *db_))),
            json::Write(
                WizardProgress{.component = whole.component, .provisioning = whole.provisioning}));
  ASSERT_EQ(
      Post("/api/wizard/state", R"({"component":{"package":"ovix"},"config":{"A":2}})").status,
      200);
  WizardProgress expected = whole;
  expected.config["A"] = 2.0;
  EXPECT_EQ(json::Write(Stored()), json::Write(expected));
  EXPECT_EQ(Must(db_->GetStateValue("wizard_progress")), "");
}

// A request that waited for the store while it ended gave up: it changed nothing, and left the
// answer to the server. One that had the store did its work and said so.
TEST_F(WizardRoutes, ARequestThatEndsWhileItWaitsForTheStoreDoesNothing) {
  ASSERT_OK(SaveOutboundConnectivity(
      *db_, BuildOutboundConnectivityCustomProxy("http://u:hunter2@127.0.0.1:1", "")));
  ASSERT_OK(UpdateProvisioning(Context(), *db_, "ovix", {.member_name = "m"}));
  ASSERT_EQ(
      Post("/api/wizard/state", R"({"component":{"package":"ovix"},"config":{"A":1}})").status,
      200);
  auto stored = [&] {
    return Must(db_->GetDB().QueryRow(R"(
        SELECT (SELECT group_concat(part || value) FROM wizard_progress_parts) ||
               (SELECT value FROM launcher_state WHERE key = 'outbound_connectivity'))"))
        .Text(0);
  };
  const std::string before = stored();
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"POST", "/api/wizard/state", R"({"config_data":{"tag":"late"}})"},
      {"GET", "/api/wizard/state", ""},
      {"POST", "/api/wizard/state/reset", R"({"fields":["config"]})"},
      {"POST", "/api/wizard/state/reset", R"({"fields":["all"]})"},
      {"POST", "/api/wizard/component", R"({"package":"qg"})"},
      {"POST", "/api/wizard/validations", "{}"},
      {"POST", "/api/wizard/configuration", R"({"A":2})"},
      {"GET", "/api/wizard/summary", ""},
      {"POST", "/api/cluster/reset-provisioning", "{}"},
      {"GET", "/api/connectivity", ""},
      {"POST", "/api/connectivity/test",
       R"({"mode":"custom_proxy","proxyUrl":"http://u:****@127.0.0.1:1"})"},
  };
  for (const auto& [method, path, body] : cases) {
    Signal holding, release, answered;
    TaskGroup tasks;
    tasks.Go([&](const Context&) {
      EXPECT_OK(db_->GetDB().Transaction([&]() -> Result<void> {
        holding.Fire();
        release.Wait();
        return {};
      }));
    });
    holding.Wait();
    const CancelContext ctx;
    test::Reply reply;
    tasks.Go([&](const Context&) {
      http::Request request = test::MakeRequest(method, path, body);
      request.ctx = ctx;
      reply = test::Call(router_, std::move(request));
      answered.Fire();
    });
    ctx.Cancel();
    // Given up while the store is still held: on a wait that does not heed its request, never.
    EXPECT_TRUE(answered.WaitFor(std::chrono::seconds(10))) << path;
    release.Fire();
    tasks.Wait();
    EXPECT_EQ(reply.body, "") << path << body;
    EXPECT_FALSE(reply.headers.Has("Content-Type")) << path << body;
    EXPECT_EQ(stored(), before) << path << body;
  }
  EXPECT_EQ(Post("/api/wizard/state", R"({"config_data":{"tag":"on time"}})").body,
            "{\"status\":\"ok\"}\n");
  EXPECT_NE(stored(), before);
}

TEST_F(WizardRoutes, OverlappingUpdatesLoseNothing) {
  TaskGroup writers;
  for (int i = 0; i < 16; i++) {
    writers.Go([&, i](const Context&) {
      EXPECT_OK(UpdateProvisioning(Context(), *db_, std::to_string(i), {}));
    });
  }
  writers.Wait();
  EXPECT_EQ(Stored().provisioning.size(), 16);
}

}  // namespace
}  // namespace tovak::setup
