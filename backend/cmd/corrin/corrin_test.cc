// What would take minutes on a real clock, and the staging rules. tests/test_corrin.py has the
// rest.

#include <csignal>

#include "backend/cmd/corrin/log.h"
#include "backend/cmd/corrin/paths.h"
#include "backend/cmd/corrin/procs.h"
#include "backend/cmd/corrin/promote.h"
#include "backend/cmd/corrin/staging.h"
#include "backend/cmd/corrin/supervisor.h"
#include "base/archive/testing/builder.h"
#include "base/crypto/hash.h"
#include "base/testing/testing.h"

namespace tovak::corrin {
namespace {

using crypto::Sha256Hex;
using test::ErrorOf;
using test::Must;
using testing::HasSubstr;
using testing::StartsWith;

// The manifest of a bundle whose programs read "new korvend" and so on.
std::string newManifest() {
  manifest::Bundle bundle{.version = "2"};
  for (std::string name : manifest::kPrograms) {
    // The tests put just these contents in their archives, so any other content fails its digest.
    bundle.components[name].sha256 = Sha256Hex("new " + name);
  }
  return manifest::Encode(bundle);
}

// Gives each test its own home directory, with the log inside it, and a fake clock for the long
// waits. The account is empty, so owners and privileges are left alone.
class CorrinTest : public testing::Test {
 protected:
  CorrinTest() { SetLogOutput(&log_); }
  // SetLogOutput keeps a bare pointer, so it is cleared here, before log_ is destroyed.
  ~CorrinTest() override { SetLogOutput(nullptr); }

  // Lets every wait of `action` pass quickly.
  void hurry(const std::function<void()>& action) {
    // The task moves the fake clock on by one second for each real millisecond, so a grace of 60s
    // passes in roughly 60ms.
    TaskGroup time;
    time.Go([this](const Context& ctx) {
      while (ctx.Sleep(1ms)) clock_.Advance(1s);
    });
    action();
  }

  std::string logged() const { return home_.Read("log"); }

  // The order matters: home_ is built first and destroyed last, because the variables and the log
  // below take their paths from it.
  test::TempDir home_;
  test::ScopedEnv root_{"TOVAK_HOME", home_.path()};
  // No test creates this socket, so whoever tries to reach vozida through it gets no answer.
  test::ScopedEnv socket_{"LAUNCHER_VOZIDA_SOCKET", home_ / "vozida.sock"};
  os::RotatingFile log_{home_ / "log", {}};
  FakeClock clock_;
  Account account_;
};

TEST(Backoff, GrowsUntilARunIsLong) {
  Backoff backoff;
  // The argument is the length of the run that just ended. Pauses double from 2s to 32s, and the
  // next, which would be 64s, is held at 60s. A run of exactly 300s is not yet long; 301s is, and
  // starts again from 2s.
  for (Duration pause : {2s, 4s, 8s, 16s, 32s, 60s, 60s}) EXPECT_EQ(backoff.Next(300s), pause);
  EXPECT_EQ(backoff.Next(301s), 2s);
  EXPECT_EQ(backoff.Next(0s), 4s);
}

TEST(Procs, ReadsPastAMisleadingName) {
  // The name here is "a) Z 1 2 (b", so the fields start after the last closing parenthesis.
  // Stopping at the first would report a zombie with parent 1.
  auto stat = procs::ParseStat("7 (a) Z 1 2 (b) S 34 56 0");
  ASSERT_TRUE(stat);
  EXPECT_EQ(std::tuple(stat->zombie, stat->parent, stat->group), std::tuple(false, 34, 56));
  // In turn: no parentheses, no group, and a group that is not a number.
  for (const char* text : {"7 a S 1 2", "7 (a) S 1", "7 (a) S 1 x"}) {
    EXPECT_FALSE(procs::ParseStat(text)) << text;
  }
}

TEST_F(CorrinTest, KillsOnlyWhatOutlastsItsGrace) {
  // An ignored signal stays ignored across exec, so the sleep outlasts SIGTERM too.
  auto stubborn = Must(os::Process::Start(
      {.argv = {"sh", "-c", "trap '' TERM; exec sleep 600 >&- 2>&-"}, .own_group = true}));
  // The shell closes its output only after setting the trap, so when this returns SIGTERM is sure
  // to be ignored.
  ASSERT_OK(stubborn.Drain({}, {}));
  hurry([&] { procs::TerminateGroup(stubborn.pid(), 60s, clock_); });
  EXPECT_EQ(Must(stubborn.Wait()).signal, SIGKILL);

  // Nobody collects these while they are waited for.
  for (auto terminate : {procs::Terminate, procs::TerminateGroup}) {
    auto willing = Must(os::Process::Start({.argv = {"sleep", "600"}, .own_group = true}));
    // After SIGTERM the program stays a zombie until Wait below. Both functions must count a
    // zombie as ended, or this grace on the real clock would hold the test for a day.
    terminate(willing.pid(), 24h, SystemClock());
    EXPECT_EQ(Must(willing.Wait()).signal, SIGTERM);
  }
}

TEST_F(CorrinTest, OutwaitsAVozidaThatNeitherAnswersNorStops) {
  // This program ignores SIGTERM and opens no socket, so both Start and Stop have to run into
  // their time limits.
  home_.Write("vozida/vozida", "#!/bin/sh\ntrap '' TERM\necho deaf\nexec sleep 600\n", 0755);
  std::atomic<bool> shutting_down = false;
  VozidaManager vozida(std::nullopt, shutting_down, log_, clock_);
  hurry([&] { vozida.Start(); });
  EXPECT_THAT(logged(), HasSubstr("not become ready within 2m0s — starting korvend anyway"));
  // The output is copied in the background, hence the wait. Seeing "deaf" also proves that the
  // trap is set; otherwise Stop might end the script with SIGTERM.
  ASSERT_TRUE(test::Eventually([&] { return logged().contains("deaf"); }));
  hurry([&] { vozida.Stop(); });
  EXPECT_THAT(logged(), HasSubstr("Vozida ignored SIGTERM, sending SIGKILL"));
}

TEST_F(CorrinTest, InstallsNoStagedProgramThatFailsItsDigest) {
  // With neither a manifest nor a sidecar there is no digest to check against, and that must be an
  // error, not a reason to install unchecked.
  home_.Write("launcher/staged/korvend", "tampered");
  EXPECT_THAT(ErrorOf(BootstrapFromStagingArea(account_)),
              StartsWith("failed to determine staged korvend hash: no korvend SHA256"));

  home_.Write("launcher/appliance-core.manifest.json", newManifest());
  home_.Write("vozida/staged/vozida", "tampered");
  EXPECT_THAT(ErrorOf(BootstrapFromStagingArea(account_)),
              StartsWith("failed to copy staged binary: hash mismatch for "));
  EXPECT_THAT(ErrorOf(StageVozida()), StartsWith("staged vozida verification: hash mismatch"));
  // What was refused stays in the staging area, and nothing has taken the installed names.
  EXPECT_TRUE(home_.Has("launcher/staged/korvend") && home_.Has("vozida/staged/vozida"));
  EXPECT_FALSE(home_.Has("launcher/korvend") || home_.Has("vozida/vozida"));
}

TEST_F(CorrinTest, BootstrapsFromTheSidecarWithoutWritingThroughLinks) {
  const test::ScopedEnv staged_dir("LAUNCHER_STAGED_DIR", home_ / "elsewhere");
  const std::string digest = Sha256Hex("program");
  const std::string name = "korvend-" + digest.substr(0, 16);
  // A manifest that cannot be parsed must lead to the digest in korvend.sha256, with a warning in
  // the log, and not to a failure.
  home_.Write("launcher/appliance-core.manifest.json", "garbage");
  home_.Write("elsewhere/korvend", "program");
  // The newline must not count as part of the digest.
  home_.Write("elsewhere/korvend.sha256", digest + "\n");
  home_.Write("elsewhere/korvend.apk.sha256", "package\n");
  const std::string victim = home_.Write("victim", "safe");
  // Links to the victim wait under the build's name, its temporary name and the copied package
  // digest. Each must be replaced; following one would overwrite the victim.
  for (const std::string& planted : {name, name + ".tmp", std::string("korvend.apk.sha256")}) {
    ASSERT_OK(os::Symlink(victim, home_ / ("launcher/" + planted)));
  }

  EXPECT_EQ(Must(ResolveBinary(account_)), home_ / "launcher/korvend");
  // The link holds the bare build name, so it resolves within the launcher directory.
  EXPECT_EQ(Must(os::ReadLink(home_ / "launcher/korvend")), name);
  EXPECT_EQ(home_.Read("launcher/korvend"), "program");
  EXPECT_EQ(home_.Read("launcher/korvend.apk.sha256"), "package\n");
  EXPECT_EQ(home_.Read("victim"), "safe");
  EXPECT_FALSE(home_.Has("elsewhere/korvend") || home_.Has("elsewhere/korvend.apk.sha256"));
  EXPECT_THAT(logged(), HasSubstr("manifest at " + paths::InstalledManifest() + " exists but"));

  // Staged once more, the same build is only linked again.
  home_.Write("elsewhere/korvend", "program");
  // Only the link goes. The build it named is still there, so the next bootstrap finds its 7
  // bytes, "program", and has just the link to make.
  ASSERT_OK(os::Remove(home_ / "launcher/korvend"));
  ASSERT_OK(BootstrapFromStagingArea(account_));
  EXPECT_THAT(logged(),
              HasSubstr("Binary " + name + " already exists (7 bytes), updating symlink"));
  EXPECT_EQ(home_.Read("launcher/korvend"), "program");
  EXPECT_FALSE(home_.Has("elsewhere/korvend"));
}

TEST_F(CorrinTest, ExtractsOnlyFilesAndOnlyInside) {
  const std::string staged = home_ / "staged";
  // Names with a leading slash must land below the destination like the others. The last entry is
  // a link to /bin/sh, which must not be created.
  auto bundle = Must(
      ExtractBundle(home_.Write("bundle", test::TarGz({{"/core/manifest.json", newManifest()},
                                                       {"/core/bin/korvend", "new korvend"},
                                                       {"core/bin/vozida", "new vozida"},
                                                       {"core/bin/tolvi", "", 0777, "/bin/sh"}})),
                    staged));
  EXPECT_EQ(bundle.root, staged + "/core");
  EXPECT_EQ(home_.Read("staged/core/bin/korvend"), "new korvend");
  // Lstat does not follow links, so this rules out even a dangling one.
  EXPECT_FALSE(os::Lstat(staged + "/core/bin/tolvi"));
  // The first two programs match their digests; tolvi is missing because its link was skipped.
  EXPECT_THAT(ErrorOf(ValidateExtractedBinaries(bundle)),
              StartsWith("binary tolvi: hash " + staged + "/core/bin/tolvi: "));

  manifest::Bundle without_tolvi = Must(manifest::ParseBundle(newManifest()));
  without_tolvi.components.erase("tolvi");
  // The rounds share one destination. The archive without a manifest must fail even though
  // core/manifest.json from above still lies there, since only the archive's own entries count.
  const std::pair<std::string, std::string> broken[] = {
      {"not an archive", "gzip: "},
      {test::TarGz({{"bin/korvend", "new korvend"}}), "bundle missing manifest.json"},
      {test::TarGz({{"manifest.json", manifest::Encode(without_tolvi)}}),
       "manifest missing component \"tolvi\""},
      {test::TarGz({{"a/../../x", "out"}, {"manifest.json", newManifest()}}),
       "tar path traversal: a/../../x"},
  };
  for (const auto& [archive, error] : broken) {
    EXPECT_THAT(ErrorOf(ExtractBundle(home_.Write("bundle", archive), staged)), StartsWith(error));
  }
  // Had "a/../../x" been followed out of the staged directory, it would have landed here.
  EXPECT_FALSE(home_.Has("x"));
}

TEST(Promotion, NamesTheStepThatFailed) {
  // The step in front of the error, "restart vozida", is reworded for the message. An error that
  // names no step gets the general text.
  EXPECT_EQ(ApplianceCoreFailureMessage(Error("restart vozida: vozida did not become ready")),
            "Appliance core update failed while restarting vozida; current binaries retained");
  EXPECT_EQ(ApplianceCoreFailureMessage(Error("no vozida restart hook configured")),
            "Appliance core update failed; current binaries retained");
}

TEST_F(CorrinTest, RollsBackWhenVozidaStaysUnhealthy) {
  // The old korvend is a link to a build, while vozida and tolvi are plain files, so the rollback
  // has to restore both kinds.
  home_.Write("launcher/korvend-old", "old korvend");
  ASSERT_OK(os::Symlink("korvend-old", home_ / "launcher/korvend"));
  home_.Write("vozida/vozida", "old vozida");
  home_.Write("tolvi/tolvi", "old tolvi");
  const std::string bundle = test::TarGz({{"manifest.json", newManifest()},
                                          {"bin/korvend", "new korvend"},
                                          {"bin/vozida", "new vozida"},
                                          {"bin/tolvi", "new tolvi"}});
  home_.Write("launcher/staged/activation.json",
              manifest::Encode(manifest::Activation{.bundle_path = home_.Write("bundle", bundle),
                                                    .sha256 = Sha256Hex(bundle)}));

  std::vector<std::string> restarted_as;
  // The hook notes which vozida is in place and reports success, so the failure has to come from
  // the health check after it.
  auto restart = [&]() -> Result<void> {
    restarted_as.push_back(home_.Read("vozida/vozida"));
    return {};
  };
  Promotion promotion(restart, account_, clock_);
  hurry([&] { promotion.WriteUpdateResult(promotion.Run()); });

  // The second restart is part of the rollback: the old vozida must be back in place before it is
  // started again.
  EXPECT_THAT(restarted_as, testing::ElementsAre("new vozida", "old vozida"));
  EXPECT_EQ(home_.Read("launcher/korvend"), "old korvend");
  EXPECT_EQ(home_.Read("tolvi/tolvi"), "old tolvi");
  // A restored program needs its execute permission as well as its old contents.
  EXPECT_EQ(Must(os::Stat(home_ / "tolvi/tolvi")).permissions(), 0755);
  auto result = Must(json::Read<manifest::UpdateResult>(Must(os::ReadFile(paths::UpdateResult()))));
  EXPECT_EQ(result.message,
            "Appliance core update failed during vozida health check; current binaries retained");
  // The message names only the step; the underlying error is kept in the details.
  EXPECT_EQ(result.details, "vozida health: vozida did not become healthy within 1m0s");
}

}  // namespace
}  // namespace tovak::corrin
