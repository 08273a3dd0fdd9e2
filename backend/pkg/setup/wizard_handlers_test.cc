#include "backend/pkg/setup/testing/fixture.h"
#include "backend/pkg/setup/wizard/store.h"

namespace tovak::setup {
namespace {

using test::Must;

class WizardRoutes : public test::SetupTest {
 protected:
  std::string State() { return json::Dump(Get("/api/wizard/state").Json()); }
  WizardProgress Stored() { return Must(GetWizardProgress(*db_)); }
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
  auto choice = [&] { return json::Write(Must(GetWizardChoice(*db_))); };
  EXPECT_EQ(choice(), R"({"component":{},"validations":{}})") << "nothing saved";
  ASSERT_OK(SaveWizardProgress(
      *db_, {.component = {.package = "ovix", .version = "1.2", .profiles = {{{"b", 1}, {"a", 2}}}},
             .config = {{"X", "y"}},
             .provisioning = {{"ovix", {.member_name = "m", .version = "1.3"}}}}));
  const WizardProgress stored = Stored();
  EXPECT_EQ(choice(), json::Write(WizardProgress{.component = stored.component,
                                                 .provisioning = stored.provisioning}));
  ASSERT_OK(ClearWizardProgress(*db_));
  EXPECT_EQ(choice(), R"({"component":{},"validations":{}})");
}

TEST_F(WizardRoutes, APostKeepsWhatTheConsoleDoesNotOwn) {
  ASSERT_OK(SaveWizardProgress(*db_, {.component = {.package = "ovix", .docker_digest = "d"},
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
  ASSERT_OK(UpdateProvisioning(*db_, "ovix",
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

TEST_F(WizardRoutes, OverlappingUpdatesLoseNothing) {
  TaskGroup writers;
  for (int i = 0; i < 16; i++) {
    writers.Go(
        [&, i](const Context&) { EXPECT_OK(UpdateProvisioning(*db_, std::to_string(i), {})); });
  }
  writers.Wait();
  EXPECT_EQ(Stored().provisioning.size(), 16);
}

}  // namespace
}  // namespace tovak::setup
