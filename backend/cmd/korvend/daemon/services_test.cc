// The daemon's small services. What crosses them is tested on the program, in tests/.

#include "backend/cmd/korvend/daemon/api/parameters.h"
#include "backend/cmd/korvend/daemon/installation.h"
#include "backend/cmd/korvend/daemon/logs.h"
#include "backend/cmd/korvend/daemon/self_update.h"
#include "backend/cmd/korvend/daemon/settings.h"
#include "backend/cmd/korvend/daemon/supervision.h"
#include "backend/cmd/korvend/daemon/vozida.h"
#include "backend/pkg/launcherlog/testing/capture.h"
#include "backend/pkg/setup/outbound/connectivity.h"
#include "base/archive/testing/builder.h"
#include "base/http/testing/testing.h"
#include "base/testing/testing.h"

namespace tovak::daemon {
namespace {

using test::Must;

constexpr char kTolvi[] = "127.0.0.1:40000";

test::Reply callFrom(const http::Handler& handler, std::string from, std::string method,
                     std::string_view target, std::string body = {}) {
  http::Request request = test::MakeRequest(std::move(method), target, std::move(body));
  request.remote_address = std::move(from);
  return test::Call(handler, std::move(request));
}

class Services : public ::testing::Test {
 protected:
  test::LogCapture log_;
  test::TempDir dir_;
  std::unique_ptr<db::Database> db_ = Must(db::Database::New(dir_ / "launcher.db"));
};

TEST_F(Services, TheEnvironmentSeedsTheBaseDomainOnlyOnce) {
  for (const char* domain : {"first.example", "second.example"}) {
    const test::ScopedEnv variable("LAUNCHER_BASE_DOMAIN", domain);
    EXPECT_OK(initializeBaseDomain(*db_));
  }
  EXPECT_EQ(getPackageServiceURL(*db_), "https://services.first.example");

  // An air gap without a tenant has no update service to name.
  Must(
      setup::SaveOutboundConnectivity(*db_, {.mode = "airgapped", .services_domain = "s.example"}));
  EXPECT_EQ(getApplianceUpdatePackageServiceURL(*db_), "https://services.s.example");
  const test::ScopedEnv variable("LAUNCHER_PACKAGE_SERVICE_URL", "http://mirror//");
  EXPECT_EQ(getPackageServiceURL(*db_), "http://mirror");
}

TEST_F(Services, AStoredTokenHoldsOverTheEnvironments) {
  const test::ScopedEnv variable("LAUNCHER_PACKAGE_SERVICE_TOKEN", "given");
  EXPECT_EQ(PackageServiceToken(*db_), "given");
  Must(SetManagedValue(*db_, "package_service_token", "stored"));
  EXPECT_EQ(PackageServiceToken(*db_), "stored");
}

TEST_F(Services, SavedLogSettingsReachWritersNowAndLater) {
  Logs logs(*db_, dir_ / "logs");
  ASSERT_OK(logs.initializeLogManager());
  EXPECT_FALSE(Must(logs.GetLogConfig("ovix")));
  for (const char* name : {"launcher", "ovix"})
    Must(logs.UpdateLogConfig(name, {.max_size_mb = 7}));
  Must(logs.RegisterComponent("ovix", logmanager::Config{.max_size_mb = 99}, ""));
  EXPECT_EQ(logs.GetAllLogConfigs().at("launcher").max_size_mb, 7);
  EXPECT_EQ(Must(logs.GetLogConfig("ovix")).value().max_size_mb, 7);
  logs.Close();
}

TEST_F(Services, OnlyACompleteOSSetupIsRememberedAndOnlyUntilTheNextOne) {
  std::atomic<bool> complete = false;
  const test::HttpServer agent(
      [&](http::Request&, http::ResponseWriter& reply) {
        reply.Json(200, {{"os_setup_complete", complete.load()}});
      },
      {.unix_socket = dir_ / "v.sock"});
  Vozida vozida(dir_ / "v.sock");
  EXPECT_FALSE(vozida.isOSSetupComplete({}));
  complete = true;
  EXPECT_TRUE(vozida.isOSSetupComplete({}));
  complete = false;
  for (const std::string method : {"GET", "POST"}) {
    callFrom(vozida.vozidaProxy(), kTolvi, method, "/api/system/api/v1/os-setup/complete");
    EXPECT_EQ(vozida.isOSSetupComplete({}), method == "GET");
  }
}

// The proxy in front of a vozida that answers with the size of each body it was given.
class Proxy : public Services {
 protected:
  static void answerWithSize(http::Request& request, http::ResponseWriter& reply) {
    reply.Json(200, {{"size", Must(request.body.ReadAll()).size()}});
  }

  const test::HttpServer agent_{answerWithSize, {.unix_socket = dir_ / "v.sock"}};
  Vozida vozida_{dir_ / "v.sock"};
  const http::Handler proxy_ = vozida_.vozidaProxy();
};

// What the two consoles ask of vozida through the proxy, written out here rather than read from the
// proxy's own table, so that a mistake there shows. Most are the text console's alone.
struct ConsoleCall {
  std::string method;
  std::string target;
  bool anywhere = false;  // Also the web console's, which may be anywhere.
};
const std::vector<ConsoleCall> kConsoleCalls = {
    {"GET", "/api/v1/config?x=1"},
    {"PUT", "/api/v1/config"},
    {"PATCH", "/api/v1/config/dns"},
    {"POST", "/api/v1/apply"},
    {"POST", "/api/v1/keyboard/load"},
    {"POST", "/api/v1/network/dhcp-acquire"},
    {"POST", "/api/v1/connectivity/check"},
    {"GET", "/api/v1/media"},
    {"GET", "/api/v1/media/sdb1/files"},
    {"POST", "/api/v1/media/sdb1/read"},
    {"GET", "/api/v1/network/current-address?interface=eth0", true},
    {"GET", "/api/v1/network-interfaces"},
    {"POST", "/api/v1/network-interfaces/link-check"},
    {"POST", "/api/v1/reboot"},
    {"POST", "/api/v1/shutdown"},
    {"POST", "/api/v1/os-setup/complete"},
    {"GET", "/api/v1/diagnostics", true},
};

TEST_F(Proxy, PassesOnTheConsolesRoutesAndNoOthers) {
  const std::vector<ConsoleCall>& passed = kConsoleCalls;
  for (const auto& [method, target, anywhere] : passed) {
    EXPECT_EQ(callFrom(proxy_, kTolvi, method, "/api/system" + target).status, 200)
        << method << target;
  }
  const auto seen = agent_.seen();
  ASSERT_EQ(seen.size(), passed.size());
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].target, passed[i].target);

  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/api/v1/launcher-ssh-key"},
           {"DELETE", "/api/v1/launcher-ssh-key"},
           {"GET", "/api/v1/status"},
           {"GET", "/api/v1/clock"},
           {"POST", "/api/v1/clock"},
           {"GET", "/api/v1/partitions/status"},
           {"POST", "/api/v1/partitions/stage"},
           {"POST", "/api/v1/partitions/flip"},
           {"GET", "/api/v1/storage/status"},
           {"POST", "/api/v1/storage/expand"},
           {"POST", "/api/v1/storage/add-disk"},
           {"POST", "/api/v1/factory-reset"},
           {"GET", "/api/v1/disks"},
           {"GET", "/health"},
           {"GET", "/"},
           {"HEAD", "/api/v1/config"},
           {"DELETE", "/api/v1/config"},
           {"GET", "/api/v1/config/dns"},
           {"PATCH", "/api/v1/config/"},
           {"PATCH", "/api/v1/config/a/b"},
           {"GET", "/api/v1/media/sdb1/read"},
           {"POST", "/api/v1/media/sdb1/files"},
           {"GET", "/api/v1/media//files"},
           {"GET", "/api/v1/media/../files"},
           {"GET", "/api/v1/media/sdb1/files/x"},
           {"POST", "/api/v1/diagnostics"},
           {"GET", "/api/v1/reboot"},
           {"GET", "/api/v1/config/../status"},
       }) {
    const test::Reply reply = callFrom(proxy_, kTolvi, method, "/api/system" + path, "{}");
    EXPECT_EQ(reply.status, 403) << method << path;
    EXPECT_EQ(reply.body,
              fmt::format("Forbidden: {} /api/system{} is not a console route\n", method, path));
  }
  EXPECT_EQ(agent_.seen().size(), passed.size());
}

// vozida is to see the very path that was judged, whatever escapes or "//" the target held.
TEST_F(Proxy, SendsOnThePathItJudged) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/api/system%2Fapi%2Fv1%2Fdiagnostics", "/api/v1/diagnostics"},
      {"/api/system/api/v1/network%2Fcurrent-address?x=%2F",
       "/api/v1/network/current-address?x=%2F"},
      {"http://h/api/system/api/v1/diagnostics?://h/api/system/api/v1/config",
       "/api/v1/diagnostics?://h/api/system/api/v1/config"},
  };
  for (const auto& [target, forwarded] : cases) {
    EXPECT_EQ(callFrom(proxy_, "192.0.2.1:1", "GET", target).status, 200) << target;
    ASSERT_FALSE(agent_.seen().empty());
    EXPECT_EQ(agent_.seen().back().target, forwarded);
  }
  const test::Reply refused =
      callFrom(proxy_, "192.0.2.1:1", "GET", "/api/system%2Fapi%2Fv1%2Fconfig");
  EXPECT_EQ(refused.body,
            "Forbidden: GET /api/system/api/v1/config is served only on the appliance itself\n");
  EXPECT_EQ(agent_.seen().size(), std::size(cases));
}

TEST(ThisMachine, IsLoopbackLessTheTunnel) {
  for (const auto& [from, local] : std::vector<std::pair<std::string, bool>>{
           {"127.0.0.1:80", true},
           {"[::1]:80", true},
           {"[::ffff:127.0.0.1]:80", true},
           {"127.3.4.5:80", true},
           {"127.0.0.2:80", false},
           {"[::ffff:127.0.0.2]:80", false},
           {"192.0.2.1:80", false},
           {"[2001:db8::1]:80", false},
           {"[::ffff:192.0.2.1]:80", false},
           {"0.0.0.0:80", false},
           {"127.0.0.1", false},
           {"", false},
       }) {
    http::Request request = test::MakeRequest("POST", "/api/reboot/prepare");
    request.remote_address = from;
    EXPECT_EQ(FromThisMachine(request), local) << from;
  }
  const test::Reply refused = callFrom(
      [](http::Request& request, http::ResponseWriter& reply) {
        if (RequireThisMachine(request, reply)) reply.Json(200, {});
      },
      "127.0.0.2:9", "POST", "/api/reboot/prepare?x=1");
  EXPECT_EQ((std::pair{refused.status, refused.body}),
            (std::pair{403, std::string("Forbidden: POST /api/reboot/prepare is served only on "
                                        "the appliance itself\n")}));
  EXPECT_EQ(refused.headers.Get("Content-Type"), "text/plain; charset=utf-8");
}

TEST_F(Proxy, ServesTheTextConsolesRoutesOnlyOnThisMachine) {
  size_t anywhere_calls = 0;
  for (const std::string from : {"192.0.2.1:5000", "127.0.0.2:5000", "[::ffff:127.0.0.2]:5000"}) {
    for (const auto& [method, target, anywhere] : kConsoleCalls) {
      const test::Reply reply = callFrom(proxy_, from, method, "/api/system" + target, "{}");
      if (anywhere) {
        EXPECT_EQ(reply.status, 200) << from << " " << method << target;
        ++anywhere_calls;
        continue;
      }
      const std::string path = target.substr(0, target.find('?'));
      EXPECT_EQ((std::pair{reply.status, reply.body}),
                (std::pair{403, fmt::format("Forbidden: {} /api/system{} is served only on the "
                                            "appliance itself\n",
                                            method, path)}))
          << from;
    }
  }
  EXPECT_EQ(agent_.seen().size(), anywhere_calls);
  for (const std::string from : {"[::1]:5000", "127.0.0.1:5000"}) {
    EXPECT_EQ(callFrom(proxy_, from, "PUT", "/api/system/api/v1/config", "{}").status, 200);
  }
}

TEST_F(Proxy, TakesABodyUpToVozidasOwnBound) {
  const std::string whole(1 << 20, ' ');
  EXPECT_EQ(callFrom(proxy_, kTolvi, "PUT", "/api/system/api/v1/config", whole).body,
            "{\"size\":1048576}\n");
  const test::Reply refused =
      callFrom(proxy_, kTolvi, "PUT", "/api/system/api/v1/config", whole + " ");
  EXPECT_EQ((std::pair{refused.status, refused.body}),
            (std::pair{413, std::string("Request body too large\n")}));
  EXPECT_EQ(agent_.seen().size(), 1u);
}

TEST_F(Services, TheProgramIsInstalledWholeOrNotAtAll) {
  auto extract = [&](const std::string& package) {
    return extractLauncherBinary({}, dir_.Write("p.apk", package), dir_ / "korvend-1");
  };
  EXPECT_THAT(test::ErrorOf(extract("junk")), ::testing::StartsWith("tar extraction failed: "));
  EXPECT_THAT(test::ErrorOf(extract(test::TarGz({{"korvend/other", "x"}}))),
              ::testing::StartsWith("korvend binary not found in APK: "));
  EXPECT_FALSE(copyBinary(dir_.path(), dir_ / "korvend-1"));  // Opens, but cannot be read.
  EXPECT_FALSE(dir_.Has("korvend-1") || dir_.Has("korvend-1.tmp"));

  EXPECT_OK(extract(test::TarGz({{"korvend", "top"}, {"a/korvend", "first"}})));
  EXPECT_EQ(dir_.Read("korvend-1"), "first");
}

TEST_F(Services, ParametersAreReadFromWhicheverFileTheComponentHas) {
  const setup::ComponentDirs dirs = DirsOf(dir_.path(), "c");
  setup::ComponentSchema schema{.parameters = {{.name = "PORT", .config_key = "port"}}};
  dir_.Write("data/c/config.yaml", "port: 80\nother: x\n");
  EXPECT_EQ(json::Write(ParametersFromFiles(schema, dirs)), R"({"other":"x","port":80})");
  dir_.Write("software/c/bin/.launcher.env", "A=1=2\n# B=3\nnothing\n");
  EXPECT_EQ(json::Write(ParametersFromFiles(schema, dirs)), R"({"A":"1=2"})");
  schema.orchestration.runtime.config_file = {.path = "{data}/config.yaml"};
  EXPECT_EQ(json::Write(ParametersFromFiles(schema, dirs)), R"({"PORT":80,"other":"x"})");
}

TEST(Parameters, OnlyRealDifferencesAreChanges) {
  const setup::ComponentSchema schema{.parameters = {{.name = "SECRET", .type = "password"}}};
  const setup::Values stored = {{"BIG", 2e6}, {"SECRET", "s"}, {"TEXT", "t"}, {"UNSET", nullptr}};
  const setup::Values posted = {
      {"BIG", "2000000"}, {"SECRET", kMask}, {"TEXT", kMask}, {"UNSET", ""}, {"NEW", nullptr}};
  EXPECT_EQ(json::Write(ChangedParameters(schema, stored, posted)),
            R"({"NEW":null,"TEXT":"****","UNSET":""})");
}

TEST(RunSettings, ANativeFileTakesThePlaceOfTheEnvironmentFile) {
  setup::ComponentSchema schema;
  auto config = resolveComponentConfig(schema, "/h", "c");
  EXPECT_THAT(config.command, ::testing::ElementsAre("/h/software/c/bin/c"));
  EXPECT_EQ(config.config_path, "/h/software/c/bin/.launcher.env");

  schema.orchestration.runtime.config_file = {.path = "{data}/app.conf", .env_var = "CFG"};
  config = resolveComponentConfig(schema, "/h", "c");
  EXPECT_EQ(config.config_path, "");
  EXPECT_EQ(config.env_vars.at("CFG"), "/h/data/c/app.conf");
}

TEST(RebootWait, TakesOnlyAPositiveDuration) {
  for (const auto& [setting, expected] : std::map<std::string, Duration>{
           {"5s", 5s}, {"", 3min}, {"0s", 3min}, {"-1m", 3min}, {"90", 3min}}) {
    test::ScopedEnv env("LAUNCHER_REBOOT_WAIT", setting);
    EXPECT_EQ(RebootWait(), expected) << setting;
  }
}

TEST(RestartSignals, ASecondCoreUpdateIsRefused) {
  RestartSignals restart;
  EXPECT_OK(restart.SignalApplianceCoreUpdate());
  EXPECT_FALSE(restart.SignalApplianceCoreUpdate());
  EXPECT_TRUE(restart.RestartNotify().Fired());
  EXPECT_FALSE(restart.SelfUpdateChan().Fired());
}

}  // namespace
}  // namespace tovak::daemon
