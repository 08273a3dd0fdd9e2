#include "backend/pkg/setup/install/install.h"

#include "backend/pkg/launcherlog/testing/capture.h"
#include "backend/pkg/setup/bindings/materialize.h"
#include "base/archive/testing/builder.h"
#include "base/crypto/hash.h"
#include "base/os/file.h"
#include "base/testing/testing.h"
#include "base/text/text.h"

namespace tovak::setup {
namespace {

using test::ErrorOf;
using test::Must;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class Install : public ::testing::Test {
 protected:
  // Puts a package with bin/run and `extra` into the cache, and chooses it.
  void Choose(const std::string& version, std::string_view parameters,
              std::vector<test::TarMember> extra = {}) {
    extra.push_back({"software/ovix/" + version + "/bin/run", "#!/bin/sh\n", 04755});
    const std::string package = test::TarGz(extra);
    const std::string sha = crypto::Sha256Hex(package);
    apk_ = home_.Write(fmt::format("cache/ovix-{}-aarch64-{}.apk", version, sha.substr(0, 16)),
                       package);
    options_.schema =
        Must(ParseSchema(fmt::format("component: ovix\nversion: 1\nparameters:{}", parameters)));
    options_.component_choice = {.package = "ovix", .version = version, .sha256 = sha};
  }

  void Join(std::map<std::string, std::string> configs) {
    options_.component_choice.installation_mode = kModeProvisioned;
    options_.wizard_state.component.package = "ovix";
    options_.wizard_state.provisioning["ovix"] = {.token = "t@hunter2",
                                                  .member_name = "m1",
                                                  .cert = "CERT",
                                                  .key = "hunter2",
                                                  .configs = configs};
  }

  Result<void> Run() {
    steps_.clear();
    auto set_ready = [this]() -> Result<void> {
      ready_count_++;
      return {};
    };
    return PerformInstallWithProgress({}, {*db_, clock_, state_, set_ready}, options_,
                                      [this](std::string_view step) { steps_.emplace_back(step); });
  }

  mode_t Mode(std::string_view name) { return Must(os::Stat(home_ / name)).permissions(); }
  std::string Link(std::string_view name) { return os::ReadLink(home_ / name).value_or(""); }

  test::LogCapture log_;
  test::TempDir home_;
  FakeClock clock_;
  std::unique_ptr<db::Database> db_ = Must(db::Database::New(home_ / "db"));
  const LauncherState state_{.base_domain = "b.example",
                             .outbound_connectivity = {.upstream = "up:443"},
                             .component = {.installation_mode = kModeProvisioned}};
  InstallOptions options_{.cache_dir = home_ / "cache", .target_root = home_.path()};
  std::string apk_;
  std::vector<std::string> steps_;
  int ready_count_ = 0;
};

TEST_F(Install, UnpacksConfiguresLinksAndRecords) {
  Choose("1.0", R"(
  - {name: SPOOL, category: constant, type: folder, mode: 0700, value: "{data}/spool"}
  - {name: PASS, category: special, type: file, value: "{data}/pw", populate_with_prompt: {type: password}}
  - {name: CERT, category: special, type: file, value: "{data}/certs/cert.pem"}
)",
         {{".PKGINFO", "x"},
          {"etc/x", "x"},
          {.name = "software/ovix/1.0/link", .symlink_to = "/etc"},
          {"software/ovix/1.0/share/", ""}});
  options_.config = {{"PASS", "hunter2"}};
  options_.wizard_state.certificates = {.upload = CertificateData{.cert = "C", .key = "hunter2"}};
  ASSERT_OK(Run());

  EXPECT_THAT(steps_, ElementsAre("Preparing installation...", "Creating directories...",
                                  "Extracting package...", "Writing configuration...",
                                  "Writing certificates...", "Writing environment...",
                                  "Activating installation..."));
  EXPECT_EQ(Link("software/ovix"), "ovix-1.0-" + options_.component_choice.sha256.substr(0, 16));
  EXPECT_EQ(Link("data/ovix"), Link("software/ovix"));
  EXPECT_THAT(Must(os::ListDir(home_ / "software/ovix")), ElementsAre("bin", "share"));
  EXPECT_EQ(
      home_.Read("software/ovix/bin/.launcher.env"),
      fmt::format("CERT={0}/certs/cert.pem\nPASS={0}/pw\nSPOOL={0}/spool\n", home_ / "data/ovix"));
  EXPECT_EQ(home_.Read("data/ovix/pw"), "hunter2");
  EXPECT_EQ(Mode("software/ovix/bin/run") & 07700, 0700);
  for (auto dir : {"data/ovix/spool", "data/ovix/certs"}) EXPECT_EQ(Mode(dir), 0700) << dir;
  for (auto file : {"data/ovix/pw", "data/ovix/certs/key.pem", "software/ovix/bin/.launcher.env"}) {
    EXPECT_EQ(Mode(file), 0600) << file;
  }
  EXPECT_EQ(Must(db_->GetMainComponentVersion("ovix")), "1.0");
  EXPECT_EQ(Must(db_->GetInstalledConfig()).value().installed_at, "2026-01-01T00:00:00Z");
  EXPECT_EQ(ready_count_, 1);
  EXPECT_FALSE(log_.Has("hunter2"));
}

TEST_F(Install, EverySampleInstallsWithItsDefaults) {
  // Each is installed under the name ovix, and "~" stands for its data link.
  constexpr char kEnvFile[] = "software/ovix/bin/.launcher.env";
  const std::tuple<std::string, std::string_view, std::string_view> cases[] = {
      {"ovix", kEnvFile,
       "ALLOWED_DOMAINS=example.com\nANALYTICS=false\nCERT=~/certs/cert.pem\nDATA_DIR=~\n"
       "HANDSHAKE_TIMEOUT=10s\nIDLE_TIMEOUT=30m\nJOIN_TOKEN=~/config/join-token\n"
       "KEY=~/certs/key.pem\nLISTEN=:8443\nLOG_LEVEL=info\nMAX_SESSIONS=500\n"
       "MEMBER_NAME=~/config/member-name\nPUBLIC_NAME=ovix.b.example\nROLE=member\nSITE=main\n"
       "SPOOL_DIR=~/spool\nUPSTREAM=up:443\nUPSTREAM_SNI=\nWORKERS=4\n"},
      {"vctl", kEnvFile,
       "CERT=~/certs/cert.pem\nDATA_DIR=~\nID_FILE=~/config/id\nINTERFACE=eth0\n"
       "KEY=~/certs/key.pem\n"},
      {"brenlo", "data/ovix/config/brenlo.yaml",
       "cert: ~/certs/cert.pem\nkey: ~/certs/key.pem\nname: m1\npool_size: 4\n"
       "upstream.address: up:443\nupstream.quic: false\n"},
      {"qg", kEnvFile,
       "CERT=~/certs/cert.pem\nGATEWAY_NAME=gateway-1\nKEY=~/certs/key.pem\nPROXY_ENABLED=true\n"
       "UPSTREAM=up:443\n"},
  };
  for (const auto& [sample, file, want] : cases) {
    Choose(sample, "");
    Join({{"ID", "1f"}});
    options_.schema = Must(ParseSchemaFromFile(fmt::format(SAMPLES_DIR "/{}.yaml", sample)));
    options_.config.clear();
    materializeDefaults(options_.schema, options_.config, kModeProvisioned,
                        BindingEvaluator(state_));
    EXPECT_OK(Run()) << sample;
    EXPECT_EQ(text::ReplaceAll(home_.Read(file), home_ / "data/ovix", "~"), want);
  }
}

TEST_F(Install, AMemberTakesItsIdentityFromThePlan) {
  constexpr std::string_view kParameters = R"(
  - {name: ID, category: special, type: file, format: binary_uint32, value: "{data}/config/id",
     populate_with: {binding: "{provisioning.configs.ID}"}}
  - {name: TOKEN, category: special, type: file, value: "{data}/token",
     populate_with: {format: "t={value}", mode_override: {provisioned: {binding: "{provisioning.token}"}}}}
)";
  Choose("1.0", kParameters);
  options_.component_choice.profile = "management-node";
  Join({{"ID", " 0A0b0c0d\n"}});
  ASSERT_OK(Run());
  EXPECT_EQ(home_.Read("data/ovix/config/id"), "\x0a\x0b\x0c\x0d");
  EXPECT_EQ(home_.Read("data/ovix/token"), "t=t@hunter2");
  EXPECT_EQ(Mode("data/ovix/token"), 0600);
  EXPECT_TRUE(home_.Has("data/ovix/config/.request-management-mode"));
  EXPECT_FALSE(log_.Has("hunter2"));

  for (const char* id : {"0x10", "12zz", "100000000", "-1"}) {
    Join({{"ID", id}});
    EXPECT_EQ(ErrorOf(Run()), fmt::format("failed to write configuration: invalid hex value \"{}\" "
                                          "for binary_uint32 param ID",
                                          id));
  }
  options_.wizard_state.provisioning.clear();
  EXPECT_THAT(ErrorOf(Run()), HasSubstr("provisioned mode requires certificates from cluster API"));
}

TEST_F(Install, AFailureLeavesTheActiveVersion) {
  Choose("1.0", "");
  ASSERT_OK(Run());
  const std::string active = Link("software/ovix");

  const std::pair<std::function<void()>, std::string_view> cases[] = {
      {[&] { Choose("2", "", {{"software/ovix/2/a/../../escaped", "x"}}); },
       R"(failed to extract software: archive entry "software/ovix/2/a/../../escaped" leads outside)"},
      {[&] { Choose("2", " [{name: A}]"), options_.config = {{"A", "x\nB=y"}}; },
       "failed to write environment configuration: value of A contains a line break"},
      {[&] { Choose("2", " [{name: C, category: constant, value: '{1/0}'}]"); },
       "failed to write environment configuration: failed to evaluate bindings: "},
      {[&] { Choose("3", ""), (void)os::WriteFile(apk_, test::TarGz({})); },
       "failed to extract software: checksum mismatch: expected "},
      {[&] { Choose("4", ""), (void)os::Rename(apk_, apk_ + ".tmp"); },
       "failed to extract software: APK not found in "},
      {[&] { Choose("5", ""), options_.component_choice.version = "*"; },
       "failed to extract software: APK not found in "},
      {[&] { Choose("6", ""), options_.component_choice.sha256 = "../../x"; },
       R"(invalid sha256 "../../x")"},
      {[&] { options_.component_choice.version = "/../../x"; }, R"(invalid version "/../../x")"},
      {[&] { Choose("7", ""), options_.component_choice.package = ".."; },
       R"(invalid package "..")"},
  };
  for (const auto& [arrange, want] : cases) {
    arrange();
    EXPECT_THAT(ErrorOf(Run()), StartsWith(want));
    EXPECT_EQ(Link("software/ovix"), active);
    EXPECT_EQ(Link("data/ovix"), active);
  }
  EXPECT_FALSE(home_.Has("software/escaped"));
  EXPECT_EQ(ready_count_, 1);
}

TEST_F(Install, TheSoftwareLinkGoesBackWhenTheDataLinkFails) {
  Choose("1.0", "");
  home_.Write("data/ovix/in-the-way", "");
  ASSERT_OK(os::MkdirAll(home_ / "software"));
  ASSERT_OK(os::Symlink("old", home_ / "software/ovix"));
  EXPECT_THAT(ErrorOf(Run()),
              StartsWith("failed to activate version: failed to create data symlink: "));
  EXPECT_EQ(Link("software/ovix"), "old");
}

TEST_F(Install, UnpackingAgainFollowsNoLink) {
  Choose("1.0", "");
  ASSERT_OK(Run());
  home_.Write("outside/run", "precious");
  ASSERT_OK(os::RemoveAll(home_ / "software/ovix/bin"));
  ASSERT_OK(os::Symlink(home_ / "outside", home_ / "software/ovix/bin"));
  EXPECT_OK(Run());
  EXPECT_EQ(home_.Read("outside/run"), "precious");
}

TEST_F(Install, IsNotReadyWithoutItsRecords) {
  Choose("1.0", "");
  ASSERT_OK(db_->Close());
  EXPECT_THAT(ErrorOf(Run()), StartsWith("failed to finalize installation: "));
  EXPECT_EQ(ready_count_, 0);
}

TEST_F(Install, ReconfiguringRewritesTheActiveVersion) {
  auto reconfigure = [&] {
    test::ScopedEnv only("LAUNCHER_RECONFIGURE_ONLY", "true");
    return Run();
  };
  Choose("1.0", " [{name: A}]");
  EXPECT_THAT(ErrorOf(reconfigure()),
              StartsWith("reconfigure mode: failed to resolve software symlink"));
  ASSERT_OK(Run());
  ASSERT_OK(os::Remove(apk_));
  options_.config = {{"A", "new"}};
  ASSERT_OK(reconfigure());
  EXPECT_EQ(steps_.size(), 4);
  EXPECT_EQ(home_.Read("software/ovix/bin/.launcher.env"), "A=new\n");
}

}  // namespace
}  // namespace tovak::setup
