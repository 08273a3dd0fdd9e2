// The whole supervisor, with real processes, packages and files, under a clock that the tests move.

#include "backend/pkg/supervisor/supervisor.h"

#include <signal.h>

#include "backend/pkg/launcherlog/testing/capture.h"
#include "backend/pkg/supervisor/testing/package_service.h"
#include "base/os/file.h"
#include "base/testing/testing.h"

namespace tovak::supervisor {
namespace {

using enum State;
using test::ErrorOf;
using test::Eventually;
using test::Must;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Leaves the value of X where the test can see it.
constexpr char kService[] = "echo \"$X\" >seen; exec sleep 1000";
// The inner shell ignores TERM, and an ignored signal stays ignored across exec, so the sleep
// needs a KILL. Its PID, which exec keeps, is appended to software/stubborn, one line for each
// start of any component that runs this script.
constexpr char kStubborn[] =
    R"(sh -c 'trap "" TERM; echo $$ >>../stubborn; exec sleep 1000' & wait)";

// The schema text is appended as further top-level YAML, so it must begin at the left margin.
// Packages of sub-components carry the same "component: qg" header.
std::string packageOf(const std::string& script, const std::string& schema = "") {
  return test::Package(
      {{.name = "run", .content = "#!/bin/sh\n" + script, .mode = 0755},
       {.name = "schema.yaml", .content = "component: qg\nversion: '2'\n" + schema}});
}

struct SupervisorTest : ::testing::Test, ConfigReconciler {
  SupervisorTest() {
    InstallMain(kService);
    supervisor.SetConfigReconciler(this);
    supervisor.versions().SetCurrentVersion({.docker_digest = "digest-1"});
  }
  // Stop can wait for timers, and the clock moves only when a test moves it, so time has to pass
  // here. This runs in the body, while all the members still exist.
  ~SupervisorTest() override {
    WhileTimePasses([&] { supervisor.Stop(); });
  }

  Result<void> ReconcileConfigForUpgrade(const std::string&, const std::string& from,
                                         const std::string& to, const std::string&) override {
    // Leaves the name of the previous directory in the new one, which proves both that the call
    // came and which versions it was given.
    return os::WriteFile(os::Join(to, "reconciled"), os::Base(from));
  }
  Result<void> RebuildConfigFile(const std::string&) override {
    // A different value from the one InstallMain writes, so that a process shows in its "seen"
    // file which of the two it was started with.
    home.Write("software/qg/bin/.launcher.env", "X=rebuilt");
    return {};
  }

  // Lays out an installed version by hand: versioned directories, with relative links to them.
  // Called again before Start, it replaces the script.
  void InstallMain(const std::string& script) {
    home.Write("software/qg-1-old/run", "#!/bin/sh\n" + script, 0755);
    home.Write("software/qg-1-old/bin/.launcher.env", "X=setting\nPASSWORD=hunter2");
    home.Write("data/qg-1-old/state", "precious");
    ASSERT_OK(os::ReplaceSymlink("qg-1-old", home / "software/qg"));
    ASSERT_OK(os::ReplaceSymlink("qg-1-old", home / "data/qg"));
  }

  // Publishes version 1 and declares it. The reference lets a test adjust the declaration, which
  // must happen before Start loads `subs`. The name at the end of the script gives different
  // sub-components different package contents.
  SubComponentConfig& AddSub(const std::string& name, const std::string& script = kService) {
    cloud.Publish(name, "1", packageOf(script + "\n# " + name));
    return subs[name] = {.name = name, .version = "1", .runtime = {.command = {"./run"}}};
  }

  // Advances the clock by 250ms for about each real millisecond until the work is done. For work
  // that blocks on timers whose number or length doesn't matter to the test.
  void WhileTimePasses(const std::function<void()>& work) {
    TaskGroup time;
    time.Go([&](const Context& ctx) {
      while (ctx.Sleep(1ms)) clock.Advance(250ms);
    });
    work();
  }

  // Moves the clock by a single check, so that no other timer runs out.
  Result<void> Start() {
    // Hands over `main` and `subs` as they are now, so changes to them in a test count up to this
    // call.
    supervisor.ConfigureMainComponent(main);
    supervisor.LoadSubComponentConfigs(subs);
    TaskGroup time;
    time.Go([&](const Context& ctx) {
      // The end of the task counts as success too, since Start may return before the component has
      // reached either state.
      EXPECT_TRUE(Eventually(
          [&] { return ctx.Done() || StateOf("qg") == kRunning || StateOf("qg") == kFailed; }));
      // The wait inside Start looks at the state at intervals of 250ms. One step after the
      // component has settled lets it see the result and return.
      if (!ctx.Done() && clock.AwaitTimer(250ms)) clock.Advance(250ms);
    });
    return supervisor.Start({}, [&](const std::string& line) { progress.push_back(line); });
  }

  State StateOf(const std::string& name) { return supervisor.GetComponentState(name); }
  int PID(const std::string& name = "qg") {
    return supervisor.GetComponentFSM(name)->GetRunner().GetPID();
  }
  void Send(EventType type) { supervisor.EmitEvent("qg", {.type = type}); }
  std::string Activity(const std::string& name = "qg") {
    return supervisor.GetComponentFSM(name)->GetActivity();
  }

  // Waits for the next transition of a component into a state, its action included.
  StateChangeEvent Await(const std::string& name, State state) {
    // Transitions of other components that arrive during this wait are kept under their own names,
    // so waits for different components may come in any order.
    auto& seen = transitions[name];
    for (Context ctx = Context().WithTimeout(120s);;) {
      for (; !seen.empty(); seen.pop_front()) {
        // Skipped transitions are gone for good. Waits for the same component must therefore
        // follow the order in which it passes through its states.
        if (seen.front().to_state != state) continue;
        // Runs after the return value has been copied, so the entry is removed without being lost.
        // A second wait for the same state then needs a new transition.
        Defer take([&] { seen.pop_front(); });
        return seen.front();
      }
      auto change = changes->Receive(ctx);
      // Throws, so that the test ends here with the log at hand and doesn't go on with a
      // transition that never came.
      if (!change)
        throw std::runtime_error(fmt::format("{} is not {}:\n{}", name, state, log.text()));
      if (change->event != "activity_update")
        transitions[change->component_name].push_back(*change);
    }
  }
  bool Sees(const std::string& name, const std::string& value) {
    // The script writes this file some time after its process starts, so the check is repeated.
    // The line break is the one that echo adds.
    return Eventually([&] { return home.Read("software/" + name + "/seen") == value + "\n"; });
  }
  bool Logs(const std::string& part) {
    return Eventually([&] { return log.Has(part); });
  }
  void Pass(Duration delay) {
    // Waits until a timer is due in exactly this time. Moving the clock before the timer is set
    // would leave it still to run its full length.
    ASSERT_TRUE(clock.AwaitTimer(delay));
    clock.Advance(delay);
  }
  std::vector<std::string> History() {
    std::vector<std::string> lines;
    // Joins the two fields as "message: details", the form in which the tests below quote the
    // recorded events.
    for (const auto& event : Must(db->GetEvents("", "", 0)))
      lines.push_back(event.message + ": " + event.details);
    return lines;
  }

  // Publishes a build of the main component and waits until it is downloaded.
  PackageMetadata Offer(const std::string& version, const std::string& package) {
    PackageMetadata build = cloud.Publish("qg", version, package);
    supervisor.versions().HandleNewMainComponentVersion(build);
    // This line marks the end of the download. Without the wait, a request for the upgrade could
    // come too early and find no package on disk.
    EXPECT_TRUE(Logs("Available version ready: qg v" + version));
    return build;
  }

  // The order of the members matters. The supervisor uses the clock, the service and the database
  // by reference, so they come before it and are destroyed after it.
  test::LogCapture log;
  test::TempDir home;
  FakeClock clock;
  test::PackageService cloud;
  std::unique_ptr<db::Database> db = Must(db::Database::New(home / "db"));
  Supervisor supervisor{{home / "data", home / "software"}, cloud.url(), *db, clock};
  SubComponentManager& manager = supervisor.GetSubComponentManager();
  MaintenanceService& maintenance = supervisor.GetMaintenanceService();

  // Both paths lead through the software link and not to a versioned directory, so they reach the
  // new version once an upgrade has switched the link.
  MainComponentConfig main{.name = "qg",
                           .command = {"./run"},
                           .config_path = home / "software/qg/bin/.launcher.env",
                           .working_dir = home / "software/qg"};
  SubComponentConfigs subs;
  std::vector<std::string> progress;
  // Subscribes before any test can call Start, so Await also finds transitions that took place
  // while Start was blocking.
  Subscription<StateChangeEvent> changes = supervisor.events().SubscribeStateChanges();
  std::map<std::string, std::deque<StateChangeEvent>> transitions;
};

TEST_F(SupervisorTest, StartsRestartsAndStopsTheMainComponent) {
  // There is no machine before Start, although the software is already on disk.
  EXPECT_EQ(ErrorOf(supervisor.CanRestart("qg")),
            "qg is not installed: restart not possible in current state");
  ASSERT_OK(Start());
  EXPECT_THAT(progress,
              ElementsAre("Starting service...", "Waiting for startup...", "Service is running!"));
  int first = Await("qg", kRunning).pid;
  EXPECT_TRUE(Sees("qg", "setting"));
  // The pattern also pins which fields are left out: here the display name, the version and the
  // activity are empty and don't appear.
  EXPECT_THAT(
      json::Write(supervisor.GetFullComponentStatus()),
      ::testing::MatchesRegex(
          R"(\{"components":\[\{"name":"qg","type":"main","state":"running","pid":[0-9]+,"started_at":"[^"]+"\}\],"downloads":\[\]\})"));

  ASSERT_OK(supervisor.RequestRestart("qg"));
  EXPECT_NE(Await("qg", kRunning).pid, first);
  // Checked without a wait: by the time the new process counts as running, the old one must be
  // gone.
  EXPECT_FALSE(test::IsAlive(first));

  Send(EventType::kStopRequested);
  EXPECT_EQ(Await("qg", kStopped).pid, 0);
  WhileTimePasses([&] { (void)supervisor.EnsureMainComponentRunning({}); });
  Await("qg", kRunning);
}

// A stream that is open when a supervisor is built must hear its first start whole.
TEST_F(SupervisorTest, OneWhoJoinsOnceTheMachinesExistHearsTheWholeStartFromItsStatus) {
  AddSub("helper");
  std::map<std::string, State> states;
  Subscription<StateChangeEvent> heard;
  int calls = 0;
  // Status first, then the subscription. A transition between the two would be missed, which can't
  // happen as long as no machine runs yet.
  supervisor.SetOnMachinesReady([&](Supervisor& ready) {
    ++calls;
    for (const ComponentStatus& status : ready.GetAllComponentStatus())
      states[status.name] = status.state;
    heard = ready.events().SubscribeStateChanges();
  });
  ASSERT_OK(Start());
  EXPECT_EQ(calls, 1);
  // The helper is published but not on disk, while the main component's files were laid out by the
  // fixture.
  EXPECT_EQ(states, (std::map<std::string, State>{{"helper", kNotInstalled}, {"qg", kInstalled}}));

  // Each transition begins where the one before it ended: none is missed, and none was seen
  // already. What an action reports comes before its transition, in the state that it leads to.
  const Context ctx = Context().WithTimeout(60s);
  while (states["helper"] != kRunning || states["qg"] != kRunning) {
    auto change = heard->Receive(ctx);
    ASSERT_TRUE(change) << log.text();
    if (change->event == "activity_update") continue;
    EXPECT_EQ(change->from_state, states[change->component_name]) << json::Write(*change);
    states[change->component_name] = change->to_state;
  }
  // Waiting for the main component again must not call the hook a second time.
  WhileTimePasses([&] { ASSERT_OK(supervisor.EnsureMainComponentRunning({})); });
  EXPECT_EQ(calls, 1);
}

TEST_F(SupervisorTest, AStartThatFailsBeforeItsMachinesStillLetsSubscribersIn) {
  // A second supervisor on the same directories and database, which is possible because the
  // fixture's own is not started in this test.
  Supervisor bare{{home / "data", home / "software"}, cloud.url(), *db, clock};
  bool called = false;
  bare.SetOnMachinesReady([&](Supervisor&) { called = true; });
  EXPECT_THAT(ErrorOf(bare.Start({})), HasSubstr("main component not configured"));
  EXPECT_TRUE(called);
}

TEST_F(SupervisorTest, CrashesBackOffUntilTenQuietMinutesOrAManualStart) {
  ASSERT_OK(Start());
  auto crash = [&](int seconds) {
    // Waits for a new running transition first, so the signal goes to the process of the latest
    // start.
    kill(Await("qg", kRunning).pid, SIGKILL);
    StateChangeEvent failed = Await("qg", kFailed);
    EXPECT_EQ(failed.activity, fmt::format("Crashed. Restarting in {}s...", seconds));
    EXPECT_TRUE(failed.retry_pending);
  };
  // The delay doubles from 2s to 32s and is then held at 60s, where doubling would give 64s.
  for (int seconds : {2, 4, 8, 16, 32, 60, 60}) {
    crash(seconds);
    Pass(seconds * 1s);
  }
  // The 60s of the last delay and these 9min make ten minutes since the last crash, so the next
  // delay is 2s again.
  clock.Advance(9min);
  crash(2);
  // Comes while the 2s retry is pending. The crash after it is again answered with 2s and not 4s,
  // so a manual restart starts the count over.
  ASSERT_OK(supervisor.RequestRestart("qg"));
  crash(2);
  EXPECT_THAT(History(), Contains("qg crashed: exit code: -1"));

  // Stops the component during the wait for a retry. The retry's timer still runs out, and its
  // event must be refused in the stopped state.
  Send(EventType::kStopRequested);
  Await("qg", kStopped);
  Pass(2s);
  EXPECT_TRUE(Logs("Rejecting restart_triggered in state stopped"));
}

TEST_F(SupervisorTest, ASilentStartIsKilledAndRetried) {
  // The service prints nothing, since its one echo goes to a file, so the pattern can't be met.
  main.startup_indicator = {"ready", "5m"};
  supervisor.ConfigureMainComponent(main);
  TaskGroup starter;
  // Start blocks until the component runs or fails, and this test has to move the clock meanwhile,
  // so the call gets a task of its own.
  starter.Go([&](const Context& ctx) { EXPECT_FALSE(supervisor.Start(ctx)); });
  int pid = Await("qg", kStarting).pid;
  // A timer has to be set before the clock jumps, so that the five minutes fall within the wait
  // for the pattern.
  ASSERT_TRUE(clock.AwaitTimer(500ms));
  clock.Advance(5min);

  EXPECT_EQ(Await("qg", kFailed).activity, "Startup not confirmed. Retrying in 2s...");
  EXPECT_THAT(
      History(),
      Contains(
          "qg startup not confirmed: no output for 5m0s while waiting for the startup pattern"));
  // The test sends no signal here: giving up on the start must itself end the silent process.
  EXPECT_TRUE(Eventually([&] { return !test::IsAlive(pid); }));
  Pass(2s);
  EXPECT_NE(Await("qg", kStarting).pid, pid);
}

TEST_F(SupervisorTest, AStartWithoutAProcessFailsAndIsRetried) {
  // Without its environment file the component can't launch a process, so the start fails with
  // nothing to watch or kill.
  ASSERT_OK(os::Remove(main.config_path));
  EXPECT_EQ(ErrorOf(Start()),
            "level set failed: main component failed to start: qg failed to start");
  EXPECT_THAT(Await("qg", kStarting).activity,
              HasSubstr("Failed to start: failed to load environment"));
  Await("qg", kFailed);
  // Puts the environment file back, which is all that the retry two seconds later needs to
  // succeed.
  InstallMain(kService);
  clock.Advance(2s);
  Await("qg", kRunning);
}

TEST_F(SupervisorTest, AMissingMainComponentIsInstalledConfiguredAndStarted) {
  // Takes the link and the environment file along with the software, but leaves the data
  // directory.
  ASSERT_OK(os::RemoveAll(home / "software"));
  cloud.Publish("qg", "2", packageOf(kService));
  ASSERT_OK(Start());
  EXPECT_EQ(progress.front(), "Installing service...");
  // The package holds no environment file, so this value shows that the file was rebuilt before
  // the process started.
  EXPECT_TRUE(Sees("qg", "rebuilt"));
  EXPECT_EQ(supervisor.GetAllComponentStatus()[0].version, "2");
}

TEST_F(SupervisorTest, NoProcessOutlivesStop) {
  // Both components ignore TERM, so neither can be ended by a polite stop.
  InstallMain(kStubborn);
  AddSub("auto", kStubborn);
  ASSERT_OK(Start());
  // The script sets its trap before it writes its PID. With two lines present, both processes are
  // certain to ignore TERM when Stop begins.
  ASSERT_TRUE(
      Eventually([&] { return std::ranges::count(home.Read("software/stubborn"), '\n') == 2; }));

  // A context that has ended already may shorten the patience of Stop, but must not make it leave
  // a process behind.
  CancelContext impatient;
  impatient.Cancel();
  WhileTimePasses([&] { supervisor.Stop(impatient); });
  // These are the PIDs of the inner processes. The runner knows that of the outer script, which
  // doesn't ignore TERM, so checking that one alone would prove little.
  std::istringstream pids(home.Read("software/stubborn"));
  for (int pid; pids >> pid;) EXPECT_TRUE(Eventually([&] { return !test::IsAlive(pid); }));
  EXPECT_FALSE(test::IsAlive(PID()));
  // The runner refuses to launch from now on, so a late event can't bring a process back.
  EXPECT_FALSE(supervisor.GetComponentFSM("qg")->GetRunner().Start());
  // Nothing will move the machines again, so they must not go on saying "running".
  for (const ComponentStatus& status : supervisor.GetAllComponentStatus()) {
    EXPECT_EQ(status.state, kStopped) << status.name;
    EXPECT_EQ(status.pid, 0) << status.name;
  }
}

TEST_F(SupervisorTest, AnAutomaticSubComponentIsInstalledWithRetriesAndGetsItsParameters) {
  // Not published yet, so the first install fails. Of the parameters, BAD refers to a name that
  // the main component's settings lack, and it must not keep X from being evaluated: "hunter2" and
  // "!" give "hunter2!".
  subs["auto"] = {.name = "auto",
                  .version = "1",
                  .runtime = {.command = {"./run"}},
                  .applicability_params = {{"BAD", "nope"}, {"X", "PASSWORD + '!'"}}};
  ASSERT_OK(Start());
  EXPECT_EQ(Await("auto", kNotInstalled).activity, "Install failed. Retrying in 2s...");
  cloud.Publish("auto", "1", packageOf(kService));
  clock.Advance(2s);

  Await("auto", kRunning);
  EXPECT_TRUE(Sees("auto", "hunter2!"));
  // The value reaches the process but must not reach the log, not even as part of the longer one.
  EXPECT_FALSE(log.Has("hunter2"));
  EXPECT_EQ(supervisor.GetAllComponentStatus()[1].type, "subcomponent");
  EXPECT_EQ(ErrorOf(manager.InjectStartupInfo("auto", {})),
            "sub-component auto does not have env_from_main enabled");
  EXPECT_EQ(ErrorOf(manager.TriggerStop("other")), "unknown sub-component: other");
}

TEST_F(SupervisorTest, AnEnvFromMainSubComponentWaitsForItsEnvironmentAndKeepsIt) {
  AddSub("fed").env_from_main = true;
  ASSERT_OK(Start());
  // It is installed like the others but stops short of starting, because no environment has been
  // given to it.
  Await("fed", kInstalled);
  EXPECT_TRUE(log.Has("no cached env, waiting for IPC injection"));

  ASSERT_OK(manager.InjectStartupInfo("fed", {{"X", "one"}}));
  EXPECT_TRUE(Sees("fed", "one"));
  // The process is alive by now, yet the component counts as running only when this timer has run
  // out.
  Pass(2s);
  Await("fed", kRunning);
  // The 2s above and 3721s make 3723s, which is 1h2m3s. The odd 400ms must be cut off and not
  // shown.
  clock.Advance(3721s + 400ms);
  EXPECT_EQ(manager.GetStatusInfo("fed").uptime, "1h2m3s");

  ASSERT_OK(manager.RestartWithEnv("fed", {{"X", "two"}}));
  EXPECT_TRUE(Sees("fed", "two"));
  // Killed while still starting, it fails without a retry of its own. The environment of that
  // start is kept all the same, as the last line checks.
  kill(Await("fed", kStarting).pid, SIGKILL);
  EXPECT_FALSE(Await("fed", kFailed).retry_pending);
  EXPECT_EQ(Must(manager.LoadPersistedEnvironment("fed")), (Environment{{"X", "two"}}));
}

TEST_F(SupervisorTest, AnOnDemandSubComponentIsInstalledByItsFirstStart) {
  AddSub("lazy").invocation_policy = "on-demand";
  ASSERT_OK(Start());
  WhileTimePasses([&] {
    // With no time to wait, the call must report a timeout at once.
    EXPECT_TRUE(manager.WaitForState({}, "lazy", {kRunning}, {kFailed}, 0s)
                    .error()
                    .Is(kErrSubComponentWaitTimedOut));
    // The component is in the state named as terminal from the outset, so the wait ends with that
    // error and doesn't last the hour.
    EXPECT_TRUE(manager.WaitForState({}, "lazy", {kRunning}, {kNotInstalled}, 1h)
                    .error()
                    .Is(kErrSubComponentTerminalState));
    ASSERT_OK(manager.TriggerStart("lazy", {{"X", "one"}}));
    ASSERT_OK(manager.WaitForState({}, "lazy", {kRunning}, {kFailed}, 10h));
  });
  EXPECT_TRUE(Sees("lazy", "one"));
  int pid = Await("lazy", kRunning).pid;

  // A start while it runs keeps the process, as the equal PID shows. The new environment is stored
  // and takes effect at the next launch, here the retry after the crash.
  ASSERT_OK(manager.TriggerStart("lazy", {{"X", "two"}}));
  EXPECT_EQ(Await("lazy", kRunning).pid, pid);
  kill(pid, SIGKILL);
  Await("lazy", kFailed);
  Pass(2s);
  EXPECT_TRUE(Sees("lazy", "two"));
  ASSERT_OK(manager.TriggerStop("lazy"));
  // A stopped on-demand sub-component goes back to installed, ready for its next start, and not to
  // stopped.
  Await("lazy", kInstalled);
}

TEST_F(SupervisorTest, ASubComponentsReleaseWaitsForTheWindowAndSurvivesTheOldProcessesLateExit) {
  AddSub("auto", kStubborn).upgrade.policy = "immediate";
  ASSERT_OK(Start());
  int old_pid = Await("auto", kRunning).pid;
  ASSERT_TRUE(Eventually([&] { return home.Has("software/stubborn"); }));

  // The same version number with other contents. It still counts as a release.
  cloud.Publish("auto", "1", packageOf(kService));
  supervisor.StartSubComponentVersionPolling({}, 7min);
  Pass(7min);
  // Even with the policy "immediate" the release is held as pending until the maintenance window
  // opens, and the old process runs on.
  ASSERT_TRUE(Eventually([&] { return !maintenance.GetPendingUpgrades().empty(); }));
  EXPECT_TRUE(test::IsAlive(old_pid));
  EXPECT_EQ(Activity("auto"), "");

  ASSERT_OK(maintenance.ActivateManualMode());
  // The stop of the old process has a timer of 60s. After the first 10s the new process starts;
  // the Pass further down covers the 50s that are left, after which the old one's exit arrives
  // late.
  ASSERT_TRUE(clock.AwaitTimer(60s));
  Pass(10s);
  int new_pid = Await("auto", kRunning).pid;
  Pass(50s);
  ASSERT_TRUE(Logs("Dropping process_exited of an earlier start"));
  // Taken for an exit of the new process, the late event would have moved the component to failed.
  EXPECT_EQ(StateOf("auto"), kRunning);
  EXPECT_EQ(PID("auto"), new_pid);
}

TEST_F(SupervisorTest, ReleasesFollowTheDeclaredVersionAndSpareTheOneThatRuns) {
  AddSub("auto").upgrade.policy = "immediate";
  // With maintenance disabled the releases below are still installed and registered as pending.
  ASSERT_OK(maintenance.UpdateConfig(/*enabled=*/false, {}));
  ASSERT_OK(Start());
  Await("auto", kRunning);
  // Resolves the link while it still leads to version 1, to find that directory again after the
  // link has moved on.
  std::string running = Must(os::RealPath(home / "software/auto"));
  supervisor.StartSubComponentVersionPolling({}, 7min);

  for (std::string version : {"2", "3"}) {
    cloud.Publish("auto", version, packageOf("# " + version));
    subs["auto"].version = version;
    // Declares the new version before the next poll, because polling looks for the version that is
    // declared.
    supervisor.EnsureSubComponents(subs);
    Pass(7min);
    ASSERT_TRUE(Logs("Registered pending upgrade for auto v" + version));
  }
  EXPECT_EQ(supervisor.installer().GetInstalledVersion("auto"), "3");
  // Two newer versions have been installed since, and clearing up after them must not take the
  // files of the running process.
  EXPECT_TRUE(os::Exists(os::Join(running, "run")));
}

TEST_F(SupervisorTest, ASubComponentCanBeTakenThroughItsLifeByHand) {
  ASSERT_OK(os::Remove(main.config_path));  // So the main component brings none up.
  AddSub("auto");
  AddSub("fed").env_from_main = true;
  // Start reports the failure, but supervision goes on, so the calls below still have machines to
  // work with.
  ASSERT_FALSE(Start());
  auto row = [&] {
    return Must(db->GetDB().QueryRow("SELECT status || ' ' || pid || ' ' || (started_at NOTNULL)"
                                     " FROM managed_components WHERE name = 'auto'"))
        .Text(0);
  };

  for (const char* name : {"auto", "fed", "other"}) manager.TriggerInstall(name);
  EXPECT_TRUE(log.Has("Cannot trigger install: unknown component other"));
  Await("fed", kInstalled);
  // There is no cached environment for it, so this must not even send the event.
  manager.TriggerAutoStart("fed");
  EXPECT_FALSE(log.Has("[FSM:fed] SendEvent called with auto_start_triggered"));
  int pid = Await("auto", kRunning).pid;
  EXPECT_EQ(manager.GetStatus().at("auto").status, kRunning);
  EXPECT_EQ(supervisor.GetSubComponentStatus("auto").pid, pid);
  // The main component is unknown to the lookup of sub-components, whatever state it is in.
  EXPECT_EQ(supervisor.GetSubComponentState("qg"), kNotInstalled);
  EXPECT_EQ(supervisor.GetAllSubComponentStatus().size(), 2u);

  ASSERT_OK(manager.UpdateStatus("auto", kRunning, 7));
  // Writing "running" leaves started_at empty. Once "starting" has been written it is set, and it
  // outlasts the stop below, while the PID goes back to 0.
  EXPECT_EQ(row(), "running 7 0");
  ASSERT_OK(manager.UpdateStatus("auto", kStarting, 7));
  // Ends the process directly, without a stop request to the machine, which therefore takes the
  // exit for a failure.
  manager.StopProcess("auto");
  EXPECT_EQ(row(), "stopped 0 1");
  Await("auto", kFailed);
  EXPECT_FALSE(test::IsAlive(pid));
}

TEST_F(SupervisorTest, AnUpgradeKeepsDataAndSettingsAndBringsNewSubComponents) {
  ASSERT_OK(Start());
  int old_pid = Await("qg", kRunning).pid;
  EXPECT_EQ(ErrorOf(supervisor.versions().RequestUpgrade("digest-2")),
            "no version available for upgrade");
  // Must be published before the upgrade, since the new schema declares it and it is installed as
  // soon as the new version runs.
  cloud.Publish("extra", "1", packageOf(kService));
  auto build = Offer("2", packageOf(kService,
                                    "managed_processes: {extra: {package: extra, version: '1', "
                                    "runtime: {command: [./run]}}}"));
  // An installed directory is named after the component, the version and a short form of the
  // package's hash.
  std::string dir = "qg-2-" + ShortHash(build.sha256);
  // Stands for an extraction that was cut off. The upgrade must clear the directory and not unpack
  // over what is there.
  home.Write("software/" + dir + "/half-extracted", "");
  EXPECT_EQ(PID(), old_pid);

  ASSERT_OK(supervisor.versions().RequestUpgrade("digest-2"));
  Await("qg", kRunning);
  EXPECT_FALSE(test::IsAlive(old_pid));
  // The link now leads to the new directory, so this file comes from the new process. Its package
  // had no settings, so they were carried over from the old version.
  EXPECT_TRUE(Sees("qg", "setting"));
  EXPECT_EQ(Must(os::ReadLink(home / "software/qg")), dir);
  EXPECT_EQ(Must(os::ReadLink(home / "data/qg")), dir);
  EXPECT_EQ(home.Read("data/qg/state"), "precious");
  EXPECT_EQ(home.Read("software/qg/reconciled"), "qg-1-old");
  EXPECT_FALSE(home.Has("software/qg/half-extracted"));
  EXPECT_EQ(Must(db->GetMainComponentDockerDigest("qg")), "digest-2");
  EXPECT_THAT(Must(db->GetCachedSchema("qg", "2", build.sha256)), HasSubstr("extra"));
  EXPECT_EQ(supervisor.versions().GetCurrentVersion()->semver, "2");
  EXPECT_FALSE(supervisor.versions().GetAvailableVersion());
  Await("extra", kRunning);
}

TEST_F(SupervisorTest, AnUpgradeThatFailsBeforeTheStopLeavesTheOldProcessSupervised) {
  ASSERT_OK(Start());
  int pid = Await("qg", kRunning).pid;
  std::string package = home.Write("p.apk", packageOf(kService));
  // In turn: no build is known, the build has no package on disk, another build has taken its
  // place, and the hash would lead out of the software directory when used in a path.
  std::pair<std::optional<MainComponentVersionInfo>, std::string> cases[] = {
      {std::nullopt, "no available version info"},
      {{{.docker_digest = "a"}}, "APK not downloaded"},
      {{{.docker_digest = "b", .apk_path = package}},
       "requested version a does not match available version b"},
      {{{.docker_digest = "a", .sha256 = "../x", .apk_path = package}}, R"(unsafe hash "../x")"},
  };
  for (const auto& [available, error] : cases) {
    supervisor.versions().SetAvailableVersion(available);
    // Sends the event directly, since RequestUpgrade would turn some of these cases away before
    // the machine saw them.
    supervisor.EmitEvent(
        "qg", {.type = EventType::kUpgradeRequested, .docker_digest = "a", .semver = "2"});
    // The same PID shows that the old process wasn't stopped.
    EXPECT_EQ(Await("qg", kRunning).pid, pid);
    EXPECT_THAT(History(), Contains("qg failed: " + error));
    // A build found while the upgrade ran is not lost with it.
    auto left = supervisor.versions().GetAvailableVersion();
    // A failed upgrade clears the build it was asked for, "a". Build "b" differs from the request
    // and stays available.
    EXPECT_EQ(left ? left->docker_digest : "",
              available && available->docker_digest == "b" ? "b" : "");
  }
  // The machine must still be watching the old process after the failed upgrades, so its crash has
  // to lead to a retry.
  kill(pid, SIGKILL);
  EXPECT_TRUE(Await("qg", kFailed).retry_pending);
}

TEST_F(SupervisorTest, AnUpgradeGivesUpOnAProcessThatOutlastsTheKill) {
  // setsid moves the process to a session and process group of its own, out of reach of a signal
  // to the component's group.
  InstallMain("setsid sh -c 'echo $$ >../escaped; exec sleep 1000' & wait");
  ASSERT_OK(Start());
  // The line break shows that the whole PID has been written, so the cleanup below doesn't read
  // half a number.
  ASSERT_TRUE(Eventually([&] { return home.Read("software/escaped").ends_with('\n'); }));
  Defer end_it([&] { kill(std::stoi(home.Read("software/escaped")), SIGKILL); });
  Offer("2", packageOf(kService));
  ASSERT_OK(supervisor.versions().RequestUpgrade("digest-2"));
  Pass(75s);
  Await("qg", kFailed);
  EXPECT_THAT(History(), Contains("qg failed: old process did not exit before data migration: "
                                  "timeout waiting for process to exit"));
  // The data of a process that may still be writing must not be copied, so no directory for the
  // new version may exist.
  EXPECT_THAT(Must(os::ListDir(home / "data")), ElementsAre("qg", "qg-1-old"));
}

TEST_F(SupervisorTest, ARetriedUpgradeKeepsNothingOfAnEarlierCopy) {
  ASSERT_OK(Start());
  Await("qg", kRunning);
  auto build = Offer("2", packageOf(kService));
  auto available = supervisor.versions().GetAvailableVersion();
  auto upgrade = [&](State outcome) {
    // An attempt uses up the available build, so it is offered again before the next request.
    supervisor.versions().SetAvailableVersion(available);
    ASSERT_OK(supervisor.versions().RequestUpgrade("digest-2"));
    Await("qg", outcome);
  };
  const std::string copy = "data/qg-2-" + ShortHash(build.sha256);

  // A link that leads nowhere makes the copy of the data fail, after which no partial directory
  // may remain.
  ASSERT_OK(os::ReplaceSymlink("nowhere", home / "data/qg/zz-dangling"));
  upgrade(kFailed);
  EXPECT_THAT(Must(os::ListDir(home / "data")), ElementsAre("qg", "qg-1-old"));

  // As after a power cut.
  home.Write(copy + ".draft", "");
  // A directory under the final name that hasn't been in service is no reason to skip the copy.
  // Its contents are dropped, and just "state" is left.
  home.Write(copy + "/stale-journal", "");
  ASSERT_OK(os::Remove(home / "data/qg/zz-dangling"));
  upgrade(kRunning);
  EXPECT_THAT(Must(os::ListDir(home / copy)), ElementsAre("state"));
  EXPECT_FALSE(home.Has(copy + ".draft"));

  // Once it has been in service, a directory may hold what no other does.
  home.Write(copy + "/own", "");
  // Leads the data back to the old version, so the same upgrade runs once more and finds its
  // directory already used. This time it must keep "own".
  ASSERT_OK(os::ReplaceSymlink("qg-1-old", home / "data/qg"));
  upgrade(kRunning);
  EXPECT_THAT(Must(os::ListDir(home / copy)), ElementsAre("own", "state"));
}

TEST_F(SupervisorTest, WhenTheDataLinkCannotBeSwitchedTheSoftwareLinkGoesBack) {
  // Makes data/qg a real directory with contents, which can't be replaced by a link.
  ASSERT_OK(os::Remove(home / "data/qg"));
  home.Write("data/qg/state", "precious");
  ASSERT_OK(Start());
  Offer("2", packageOf(kService));
  ASSERT_OK(supervisor.versions().RequestUpgrade("digest-2"));
  EXPECT_FALSE(Await("qg", kFailed).retry_pending);
  // The software link had been switched by then. Left that way, it would pair the new software
  // with the old data.
  EXPECT_EQ(Must(os::ReadLink(home / "software/qg")), "qg-1-old");
  EXPECT_THAT(History(), Contains(HasSubstr("Failed to update data symlink for qg")));
}

TEST_F(SupervisorTest, FailedDownloadsLeaveTheRunningVersionAndBackOff) {
  // With this policy and an open window a good download would be applied at once, so the unchanged
  // process below means something.
  main.upgrade_policy = "automatic";
  ASSERT_OK(maintenance.ActivateManualMode());
  ASSERT_OK(Start());
  int pid = PID();
  auto build = cloud.Publish("qg", "2", packageOf(kService));
  // Changes the first byte, so the package no longer matches its published checksum.
  cloud.OnDownload([](const Context&, const auto&, std::string& content) { content[0]++; });
  for (int poll = 0; poll < 4; poll++) {
    supervisor.versions().HandleNewMainComponentVersion(build);
    // The build is withdrawn when its download fails. Waiting for that keeps the next poll from
    // meeting a download still under way.
    ASSERT_TRUE(Eventually([&] { return !supervisor.versions().GetAvailableVersion(); }));
  }
  // Four polls but three downloads: after the third failure in a row the next try is an hour away,
  // and the clock stands still.
  EXPECT_EQ(cloud.downloads(), 3u);
  EXPECT_THAT(History(), Contains("Download verification failed: Checksum mismatch"));
  EXPECT_THAT(
      History(),
      Contains(
          "qg download failing repeatedly; retrying hourly: version=2 consecutive_failures=3"));
  EXPECT_EQ(StateOf("qg"), kRunning);
  EXPECT_TRUE(test::IsAlive(pid));
}

TEST_F(SupervisorTest, ASupersededBuildIsNeitherAnnouncedNorTriggered) {
  main.upgrade_policy = "automatic";
  ASSERT_OK(Start());
  int pid = PID();
  Offer("2", packageOf("two"));
  ASSERT_TRUE(Eventually([&] { return !maintenance.GetPendingUpgrades().empty(); }));

  Signal release;
  // Holds the download until the signal fires. The lambda has its own copy of the signal, which
  // shares its state with the one fired below.
  cloud.OnDownload([release](const Context& ctx, const auto&, std::string&) { release.Wait(ctx); });
  supervisor.versions().HandleNewMainComponentVersion(cloud.Publish("qg", "3", packageOf("three")));
  // Opens the window for the trigger that was queued for build 2. Build 3 has replaced it as the
  // available one, so the request is refused.
  ASSERT_OK(maintenance.ActivateManualMode());
  ASSERT_TRUE(Logs("requested version digest-2 does not match available version digest-3"));

  ASSERT_TRUE(Eventually([&] { return cloud.downloads() == 2; }));
  // Replaces build 3 while its download is held, so its completion must have no effect beyond the
  // check of its contents.
  supervisor.versions().SetAvailableVersion({{.docker_digest = "digest-4"}});
  release.Fire();
  ASSERT_TRUE(Logs("Checksum verified for qg v3"));
  EXPECT_TRUE(test::IsAlive(pid));
  // Stop joins the background tasks, so nothing can add to the history or the log after it, and
  // the checks for what is absent are conclusive.
  WhileTimePasses([&] { supervisor.Stop(); });
  EXPECT_THAT(History(), Not(Contains(HasSubstr("Version 3 ready"))));
  EXPECT_FALSE(log.Has("Auto-triggering"));
}

TEST_F(SupervisorTest, ATriggerThatMeetsABusyComponentIsRepeatedAtTheNextPoll) {
  main.upgrade_policy = "immediate";
  InstallMain(kStubborn);
  ASSERT_OK(maintenance.ActivateManualMode());
  ASSERT_OK(Start());
  // The trap is set once this file exists. A stop sent earlier could end the process at once, and
  // the component would not stay in the stopping state.
  ASSERT_TRUE(Eventually([&] { return home.Has("software/stubborn"); }));
  Send(EventType::kStopRequested);
  Await("qg", kStopping);
  EXPECT_TRUE(supervisor.CanRestart("qg").error().Is(kErrRestartNotPossible));

  auto build = Offer("2", packageOf(kService));
  // The finished download is noted without leaving the stopping state, and the upgrade that it
  // would trigger can't begin there.
  EXPECT_EQ(Await("qg", kStopping).event, "new_version_installed");
  // When the 60s granted to the process are over it is killed, and the stop completes.
  Pass(60s);
  Await("qg", kStopped);
  // Stands for the next poll, which finds the same build again. It must repeat the trigger
  // although the package was downloaded before.
  supervisor.versions().HandleNewMainComponentVersion(build);
  Await("qg", kRunning);
  EXPECT_EQ(supervisor.versions().GetCurrentVersion()->docker_digest, "digest-2");
}

}  // namespace
}  // namespace tovak::supervisor
