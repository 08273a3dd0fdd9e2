#include "tolvi/src/wizard/screens.h"

#include "base/sync/signal.h"
#include "base/text/text.h"
#include "tolvi/src/testing/console.h"

namespace tovak::tolvi::wizard {
namespace {

using enum term::KeyCode;
using testing::HasSubstr;

constexpr char kSave[] = "POST /api/wizard/state";
constexpr char kReset[] = "POST /api/wizard/state/reset";
constexpr char kTest[] = "POST /api/connectivity/test";
constexpr char kMetadata[] = "POST /api/package/metadata";
constexpr char kDownload[] = "GET /api/package/download";
constexpr char kCheck[] = "POST /api/system/resources/check";
constexpr char kPlan[] = "POST /api/cluster/fetch-config";
constexpr char kEvaluate[] = "POST /api/configuration/evaluate";
constexpr char kValidate[] = "POST /api/certificates/validate";
constexpr char kIssue[] = "GET /api/certificates/letsencrypt";
constexpr char kLaunch[] = "GET /api/wizard/launch";

constexpr char kSchema[] = R"({"Component":"ovix",
    "install_modes":{"bootstrap":{"name":"","description":"","default_profile":"small"}},
    "profiles":{"small":{"name":"","description":"","resource_overrides":
                         {"cpu":{"MinCores":0},"memory":{"MinMB":256},"disk":{"Path":""}}},
                "wide":{"name":"","description":""}},
    "ResourceRequirements":{"CPU":{"MinCores":3}},
    "Parameters":[{"populate_with":{"custom_ui":"certificate_generator"}}]})";
constexpr char kEvaluation[] = R"({"advanced":null,"standard":[
    {"name":"SECRET","category":"","type":"password","required":true},
    {"name":"LEVEL","category":"","type":"string","options":["info","debug"]},
    {"name":"STATS","category":"","type":"bool"}],
    "warnings":{"SECRET":{"local_value":"abc","cluster_value":"defg"}}})";

std::string event(std::string_view data) { return fmt::format("data: {}\n\n", data); }

std::string download_event(std::string_view members) {
  return event(fmt::format(
      R"({{"bytes_downloaded":1,"total_bytes":2,"percentage":50,"speed_bps":0,{}}})", members));
}

std::string package(bool cached) {
  return fmt::format(R"({{"component":"ovix","version":"1.0","architecture":"x86_64",
      "size_compressed":1,"size_installed":1,"sha256":"ab","cached":{}}})",
                     cached);
}

// In the order written.
std::vector<std::string> keys_of(const json::Value& object) {
  std::vector<std::string> keys;
  for (const auto& [key, member] : object.items()) keys.push_back(key);
  return keys;
}

// Names the first object within `value` whose keys are not in ascending byte order.
testing::AssertionResult sorted_throughout(const json::Value& value, const std::string& at) {
  if (value.is_object() && !std::ranges::is_sorted(keys_of(value))) {
    return testing::AssertionFailure() << at << " lists " << text::Join(keys_of(value), ", ");
  }
  if (value.is_structured()) {
    for (const auto& [key, member] : value.items()) {
      if (auto inner = sorted_throughout(member, at + "/" + key); !inner) return inner;
    }
  }
  return testing::AssertionSuccess();
}

// A low terminal, so that every test also shows that its controls can be seen there.
class WizardTest : public testing::Test, protected Console {
 protected:
  WizardTest() : Console(make_screens, 80, 24) {
    korvend.reply("GET /api/wizard/state", R"({"component":{},"validations":{}})");
    korvend.reply("GET /api/connectivity", R"({"verified":true})");
    korvend.reply("GET /api/remote-access/check-tenant",
                  R"({"available":false,"tenant_domain":"acme.io"})");
    korvend.reply("GET /api/components/availability", R"({"components":{
        "ovix":{"selectable":true,"requires_token":false,"mode":"bootstrap"},
        "qg":{"selectable":false,"requires_token":false,"disabled_reason":"No tenant"},
        "brenlo":{"selectable":true,"requires_token":true,"mode":"provisioned"}}})");
    korvend.reply(kSave, "{}");
    korvend.reply(kReset, "{}");
    korvend.reply(kTest, R"({"success":true,"message":"Reached"})");
    korvend.reply(kMetadata, package(/*cached=*/true));
    korvend.reply("GET /api/v1/components/ovix/schema", kSchema);
    korvend.reply(kCheck, R"({"all_sufficient":true,
        "cpu":{"available":4,"required":3,"unit":"cores","sufficient":true},
        "memory":{"available":2560,"required":256,"unit":"MB","sufficient":true},
        "disk":{"available":9000,"required":2048,"unit":"MB","sufficient":true}})");
    korvend.reply(kEvaluate, kEvaluation);
    korvend.reply(kValidate, R"({"valid":true,"subject":"acme.io","days_remaining":29})");
    korvend.reply("GET /api/wizard/summary", R"({"description":"Ready","items":[
        {"label":"Secret","value":"hunter2","type":"password"}]})");
  }
  ~WizardTest() override { released_.Fire(); }

  // Each key is pressed once all that the one before has started is over.
  void keys(std::initializer_list<term::Key> sequence) {
    for (term::Key key : sequence) {
      press(key);
      ASSERT_TRUE(settle());
    }
  }

  void start(bool is_appliance = false) {
    enter(Stage::kTovakWizard, is_appliance);
    ASSERT_TRUE(settle());
  }
  void reach_settings() {
    start();
    keys({kEnter, kEnter});
  }
  void reach_certificates() {
    reach_settings();
    keys({U'x', kEnter});
  }
  void reach_launch() {
    reach_certificates();
    keys({kDown, kEnter, U'c', kEnter, U'k', kEnter, kEnter});
  }

  // The route answers only after release().
  void hold(std::string route, std::string body) {
    korvend.serve(std::move(route),
                  [body, released = released_](http::Request&, http::ResponseWriter& reply) {
                    released.Wait();
                    reply.Send(200, "application/json", body);
                  });
  }
  void await_request(std::string_view route, size_t count = 1) {
    ASSERT_TRUE(until([&] { return korvend.bodies(route).size() >= count; }));
  }
  void release() {
    released_.Fire();
    ASSERT_TRUE(settle());
  }

  json::Value saved() { return json::Parse(korvend.bodies(kSave).back()).value(); }
  testing::AssertionResult shows(std::string_view text) {
    return testing::AssertionResult(screen.shows(text)) << "the screen shows\n" << screen.text();
  }

 private:
  Signal released_;
};

TEST_F(WizardTest, AFailedTestShowsItsReasonAndAChangedAnswerSupersedesARunningOne) {
  korvend.reply("GET /api/connectivity", R"({"verified":false})");
  korvend.reply(kTest, R"({"success":"true"})");
  start();
  keys({kEnter, kEnter, kEnter});
  EXPECT_TRUE(shows("Connection failed"));

  hold(kTest, R"({"success":true,"message":"Reached"})");
  press(kEnter);
  await_request(kTest, 2);
  EXPECT_TRUE(shows("Testing connection"));
  press(kDown);
  release();
  EXPECT_FALSE(shows("Reached") || shows("Testing connection"));

  keys({kEnter});
  paste("http://p:1\n");
  keys({kEnter});
  EXPECT_THAT(korvend.bodies(kTest).back(), HasSubstr(R"("proxyUrl":"http://p:1")"));
  EXPECT_TRUE(shows("Reached"));
  paste("0");
  EXPECT_FALSE(shows("Reached"));
}

TEST_F(WizardTest, HidesTheProxyPasswordAndDropsAMaskThatStandsForNothing) {
  korvend.reply("GET /api/connectivity", R"({"verified":true,"mode":"custom_proxy",
      "upstream":"qg:443","proxy_url":"http://joe:****@proxy"})");
  start();
  keys({kEsc});
  EXPECT_TRUE(shows("http://joe:••••@proxy"));
  keys({kTab});
  EXPECT_TRUE(shows("http://joe:****@proxy"));

  keys({kBackTab, kUp, kEnter, kDown});
  EXPECT_TRUE(shows("http://proxy.example.com:8080"));
}

TEST_F(WizardTest, ResetsARegistrationOnce) {
  korvend.reply("GET /api/connectivity", R"({"verified":false})");
  korvend.reply("GET /api/wizard/state", R"({"component":{},"remote_access":{"enabled":true}})");
  korvend.reply("POST /api/remote-access/reset", "tunnel is busy", 500);
  start();
  click("F8 Disconnect");
  EXPECT_TRUE(await("tunnel is busy"));

  hold("POST /api/remote-access/reset", R"({"success":true})");
  press(kF8);
  press(kF8);
  release();
  EXPECT_EQ(korvend.bodies("POST /api/remote-access/reset").size(), 2);
  EXPECT_FALSE(shows("F8"));
}

TEST_F(WizardTest, ChecksTheProfilesRequirementsWithoutItsUnsetFigures) {
  start();
  keys({kEnter});
  EXPECT_THAT(korvend.bodies(kCheck),
              testing::ElementsAre(
                  R"({"cpu_min_cores":3,"disk_min_mb":2048,"disk_path":"","memory_min_mb":256})"));
  EXPECT_TRUE(shows("Memory: 2 GB (0 GB required)"));

  click("wide");
  ASSERT_TRUE(settle());
  EXPECT_THAT(korvend.bodies(kCheck).back(), HasSubstr(R"("memory_min_mb":4096)"));
  EXPECT_TRUE(saved()["validations"]["resources"].contains("ovix-bootstrap-wide"));

  // Choosing the card anew returns to the default profile, which needs its own form.
  keys({kEnter, kEsc, kEsc, kEnter, kEnter});
  EXPECT_THAT(korvend.bodies(kEvaluate),
              testing::ElementsAre(HasSubstr("wide"), HasSubstr("small")));
}

TEST_F(WizardTest, ADownloadFailsWithItsReasonIsRetriedAndLeavesNoTraceOnAnotherCard) {
  korvend.reply(kMetadata, package(/*cached=*/false));
  korvend.reply(kDownload, download_event(R"("complete":false,"error":"disk full")"));
  start();
  keys({kEnter, kEnter});
  EXPECT_TRUE(shows("Download failed: disk full"));

  hold(kDownload, "");
  press(kEnter);
  await_request(kDownload, 2);
  EXPECT_TRUE(shows("Waiting for download to start"));
  press(kTab);
  release();
  EXPECT_FALSE(shows("Download failed"));

  korvend.reply(kDownload, download_event(R"("complete":true,"version":"1.1")"));
  keys({kUp, kEnter, kEnter});
  EXPECT_EQ(saved()["component"]["version"], "1.1");
  EXPECT_TRUE(shows("System Resource Validation"));
}

TEST_F(WizardTest, ALateJoinPlanStaysWithItsComponentAndCanBeReset) {
  hold(kPlan, R"({"member_name":"node-7"})");
  korvend.reply("POST /api/cluster/reset-provisioning", "{}");
  start();
  keys({kDown, kTab, U'a', kEnter});
  EXPECT_TRUE(shows("Invalid token format"));
  type("@b");
  press(kEnter);
  await_request(kPlan);
  press(kTab);
  release();
  EXPECT_TRUE(korvend.bodies(kMetadata).empty());
  EXPECT_EQ(saved()["provisioning"].begin().key(), "brenlo");

  korvend.reply(kMetadata, text::ReplaceAll(package(/*cached=*/false), "ovix", "brenlo"));
  keys({kDown, kEnter});
  EXPECT_TRUE(shows(R"(Brenlo "node-7" provisioned by a Reset)"));
  EXPECT_EQ(saved()["component"]["installation_mode"], "provisioned");
  click("Reset");
  keys({kTab, kEnter});
  EXPECT_TRUE(shows("Plan Token"));
  EXPECT_TRUE(saved()["provisioning"].is_null());
}

TEST_F(WizardTest, SavesEveryKindOfChange) {
  reach_settings();
  EXPECT_TRUE(shows("Cluster: •••• (local: •••)"));
  const size_t saves = korvend.bodies(kSave).size();
  hold(kSave, "{}");
  paste("pw");
  await_request(kSave, saves + 1);
  for (term::Key key : std::initializer_list<term::Key>{kDown, kRight, kDown, U' '}) press(key);
  release();
  EXPECT_EQ(korvend.bodies(kSave).size(), saves + 2) << "waiting saves are merged";
  EXPECT_EQ(saved()["config"].dump(), R"({"LEVEL":"debug","SECRET":"pw","STATS":true})");

  // The mouse changes the same values, and they are saved as well.
  click("LEVEL");
  click("STATS");
  ASSERT_TRUE(settle());
  EXPECT_EQ(saved()["config"].dump(), R"({"LEVEL":"info","SECRET":"pw","STATS":false})");
}

TEST_F(WizardTest, ARequestWaitsForTheResetAndTheSaveBeforeIt) {
  start();
  hold(kReset, "{}");
  const size_t before = korvend.requests().size();
  click("OVIX");
  await_request(kReset);
  EXPECT_EQ(korvend.requests().size(), before + 1);
  release();
  EXPECT_EQ(korvend.requests().at(before + 1).route, kSave);
}

TEST_F(WizardTest, AFormOfSwitchesIsLeftWithEnterAndSavedUntouched) {
  korvend.reply(kEvaluate,
                R"({"advanced":[],"standard":[{"name":"ON","category":"","type":"bool"}]})");
  reach_settings();
  keys({kEnter});
  EXPECT_TRUE(shows("TLS Certificates"));
  EXPECT_EQ(saved()["config"].dump(), R"({"ON":false})");
}

TEST_F(WizardTest, TextEditedDuringItsValidationIsNotValidated) {
  hold(kValidate, R"({"valid":true})");
  reach_certificates();
  keys({kDown, kEnter, U'c', kEnter});
  paste("SECRET\nKEY");
  EXPECT_FALSE(shows("SECRET"));
  press(kEnter);
  await_request(kValidate);
  press(U'!');
  release();
  EXPECT_FALSE(shows("uploaded successfully") || shows("Validating"));

  keys({kEnter});
  EXPECT_EQ(saved()["certificates"]["upload"]["key"], "SECRET\nKEY!");
}

TEST_F(WizardTest, IssuesACertificateForATenantThatIsNotReachable) {
  reach_certificates();
  keys({kEnter});
  const std::pair<std::string, const char*> attempts[] = {
      {event(R"({"stage":"dns"})"), "Request failed"},
      {event(R"({"complete":true,"error":"rate limit"})"), "rate limit"},
      {event(R"({"complete":true,"certificate":"C"})"), "certificate or key was missing"},
      {event(R"({"complete":true,"certificate":"C","private_key":"K"})"), "29 days"},
  };
  for (const auto& [stream, outcome] : attempts) {
    korvend.reply(kIssue, stream);
    keys({kEnter});
    EXPECT_TRUE(shows(outcome));
  }
  EXPECT_EQ(saved()["certificates"]["domain"], "acme.io");
  EXPECT_EQ(saved()["certificates"]["letsencrypt"]["key"], "K");
}

TEST_F(WizardTest, AFailedLaunchIsRetriedAndASuccessWaitsForTheDashboard) {
  reach_launch();
  EXPECT_FALSE(shows("hunter2"));
  keys({U' '});
  EXPECT_TRUE(shows("hunter2"));

  keys({kEnter});
  EXPECT_TRUE(shows("Installation stream ended unexpectedly"));

  korvend.reply(kLaunch, event("{}") + event(R"({"complete":true})"));
  korvend.reply("GET /api/status", R"({"stage":"tovak_wizard"})");
  click("Retry");
  ASSERT_TRUE(await("OVIX v1.0 is running."));
  press(kEsc);
  EXPECT_FALSE(shows("Back"));
  EXPECT_TRUE(until([&] {
    clock.Advance(1s);
    return state().error_message.has_value();
  }));
  EXPECT_THAT(*state().error_message, HasSubstr("still reports stage TovakWizard"));
  EXPECT_EQ(korvend.bodies("GET /api/status").size(), 10);
}

TEST_F(WizardTest, SavesItsJsonValuesSortedAndItsRecordsInTheirOwnOrder) {
  reach_launch();
  const json::Value body = json::Parse(korvend.bodies(kSave).back()).value();
  EXPECT_THAT(keys_of(body),
              testing::ElementsAre("certificates", "component", "ui_state", "config_data",
                                   "provisioning", "validations", "config"));
  EXPECT_THAT(
      keys_of(body["component"]),
      testing::ElementsAre("choice", "package", "installation_mode", "selected_profile", "version",
                           "sha256", "docker_digest", "architecture", "profiles"));
  EXPECT_EQ(keys_of(body["certificates"]["upload"]).front(), "cert");

  const json::Value& check = body["validations"]["resources"]["ovix-bootstrap-small"];
  EXPECT_THAT(keys_of(check), testing::ElementsAre("all_sufficient", "cpu", "disk", "memory"));
  EXPECT_THAT(keys_of(check["cpu"]),
              testing::ElementsAre("available", "required", "sufficient", "unit"));
  EXPECT_EQ(keys_of(body["config_data"]["standard"][0]).front(), "area");
  EXPECT_TRUE(body["validations"]["schema"]["validated"]);
  EXPECT_TRUE(sorted_throughout(body["config_data"], "config_data"));
  EXPECT_TRUE(sorted_throughout(body["validations"], "validations"));
  EXPECT_TRUE(sorted_throughout(body["component"]["profiles"], "profiles"));
  ASSERT_TRUE(body["certificates"]["upload"]["validation"].is_object());
  EXPECT_TRUE(sorted_throughout(body["certificates"]["upload"]["validation"], "validation"));

  // So are the values that a step builds as the body of its request.
  EXPECT_EQ(korvend.bodies(kMetadata).front(), R"({"arch":"x86_64","component":"ovix"})");
}

TEST_F(WizardTest, ResumesFromWhatKorvendKeepsOfASave) {
  reach_launch();
  json::Value kept = saved();
  const json::Value config = kept["config"];
  const json::Value figures = {{"available", 4}, {"required", 2}, {"met", false}};
  kept["validations"]["resources"]["ovix-bootstrap-small"] = {
      {"cpu", figures}, {"memory", figures}, {"disk", figures}, {"passed", false}};
  kept["certificates"]["upload"]["validation"] =
      json::Parse(R"({"valid":true,"details":{"daysRemaining":77}})").value();
  korvend.reply("GET /api/wizard/state", kept.dump());

  start();
  EXPECT_TRUE(shows("Launch Installation"));
  keys({kEsc, kTab});
  EXPECT_TRUE(shows("77 days"));
  keys({kEsc, kEsc, kEsc});
  EXPECT_TRUE(shows("✓ CPU: 4 cores (2 cores required)"));
  EXPECT_FALSE(shows("Insufficient"));
  keys({kEnter, kEnter});
  EXPECT_EQ(saved()["config"], config);
  EXPECT_EQ(korvend.bodies(kEvaluate).size(), 1);
}

TEST_F(WizardTest, FollowsTheWebConsoleUntilItHasFinished) {
  start(/*is_appliance=*/true);
  click("Resolving address");
  EXPECT_TRUE(shows("Finish Tovak setup"));

  deliver(WebUiAddress{.url = "http://10.0.0.2:8080", .local_only = true});
  keys({U'k', kEnter});
  EXPECT_TRUE(shows("ssh -N -L 8080:localhost:8080 tovak-admin@10.0.0.2"));
  EXPECT_TRUE(shows("✓  Outbound Connectivity"));

  korvend.reply("GET /api/status", R"({"stage":"operation"})");
  advance();
  EXPECT_TRUE(until([&] { return state().mode == Stage::kOperation; }));
}

TEST_F(WizardTest, EveryStepSurvivesEverySize) {
  reach_launch();
  for (int step = 0; step < 5; ++step) {
    for (const auto& [width, height] : {std::pair{39, 30}, {40, 11}, {41, 17}, {160, 64}}) {
      screen.reset(width, height);
      turn();
      EXPECT_EQ(screen.shows("Terminal too small"), width < 40);
    }
    if (screen.shows("← Back")) click("← Back");
  }
  EXPECT_TRUE(shows("Outbound Connectivity"));
}

}  // namespace
}  // namespace tovak::tolvi::wizard
