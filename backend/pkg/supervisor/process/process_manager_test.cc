#include "backend/pkg/supervisor/process/process_manager.h"

#include "backend/pkg/launcherlog/testing/capture.h"
#include "backend/pkg/supervisor/process/launch.h"
#include "backend/pkg/supervisor/testing/package_service.h"
#include "base/sync/channel.h"
#include "base/testing/testing.h"

namespace tovak::supervisor {
namespace {

using enum EventType;
using test::ErrorOf;
using test::Eventually;
using test::Must;
using ::testing::ElementsAre;
using ::testing::StartsWith;

struct Transcript : LogWriter {
  void Write(std::string_view output) override { text.Lock()->append(output); }
  void SetPID(int) override {}
  Guarded<std::string> text;
};

struct ProcessTest : ::testing::Test {
  ProcessTest() { runner.SetLogWriter(output); }

  StartId Run(const std::string& script) {
    runner.ConfigureWithCommand({"sh", "-c", script}, "", dir.path());
    return Must(runner.Start());
  }
  // Starts a script whose first line of output is the pid of a child of its own.
  int RunWithGrandchild(const std::string& script) {
    output->text.Set("");
    Run(script);
    EXPECT_TRUE(Eventually([&] { return output->text.Get().contains('\n'); }));
    return std::stoi(output->text.Get());
  }
  Event Next() { return events.Receive(Context().WithTimeout(60s)).value(); }

  test::LogCapture log;
  test::TempDir dir;
  FakeClock clock;
  Channel<Event> events{100};
  std::shared_ptr<Transcript> output = std::make_shared<Transcript>();
  ProcessManager runner{"a-b", [this](Event event) { events.TrySend(std::move(event)); }, clock};
};

TEST_F(ProcessTest, ReportsHowEachStartEnded) {
  struct {
    const char* script;
    int code;
    ProcessStatus status;
  } cases[] = {{"true", 0, ProcessStatus::kStopped},
               {"exit 3", 3, ProcessStatus::kFailed},
               {"kill -9 $$", -1, ProcessStatus::kFailed}};
  for (const auto& c : cases) {
    StartId start = Run(c.script);
    Event event = Next();
    EXPECT_EQ(event.start, start);
    EXPECT_EQ(event.exit_code, c.code);
    EXPECT_EQ(runner.GetStatus(), c.status);
  }
}

TEST_F(ProcessTest, RefusesWhatCannotStart) {
  EXPECT_EQ(ErrorOf(runner.Start()), "process manager not configured");
  runner.ConfigureWithCommand({"true"}, dir / "none", "");
  EXPECT_THAT(ErrorOf(runner.Start()), StartsWith("failed to load environment: "));
  runner.ConfigureWithCommand({dir / "none"}, "", "");
  EXPECT_THAT(ErrorOf(runner.Start()), StartsWith("failed to start process: "));
  EXPECT_EQ(runner.GetStatus(), ProcessStatus::kFailed);
  runner.Close();
  EXPECT_EQ(ErrorOf(runner.Start()), "supervisor is stopping");
}

TEST_F(ProcessTest, LayersTheEnvironmentAndTakesADevelopersBuild) {
  EXPECT_THAT(Must(loadEnvironment(dir.Write("e", "A: 1\nB: true\n"))),
              ElementsAre("A=1", "B=true"));
  EXPECT_FALSE(loadEnvironment(dir.Write("e", "just words")));

  test::ScopedEnv a("A", "ours"), b("B", "ours"), c("C", "ours");
  test::ScopedEnv dev("LAUNCHER_DEV_BINARY_A_B", dir.Write("dev", "#!/bin/sh\necho $A $B $C >&2"));
  runner.ConfigureWithCommand({"./server"}, dir.Write("e", "B=file\n\n#A=x\n C=file\r\n"),
                              dir.path());
  runner.AddEnvironmentVar("C", "added");
  ASSERT_OK(runner.Start());
  Next();
  EXPECT_EQ(output->text.Get(), "ours file added\n");
}

TEST_F(ProcessTest, TheStartTimeOutMeasuresSilence) {
  StartId start = Run("mkfifo in; exec cat 0<>in");
  ASSERT_TRUE(Eventually([&] { return dir.Has("in"); }));
  TaskGroup watcher;
  watcher.Go([&](const Context& ctx) { (void)runner.WaitForStartup(ctx, start, "ready", 30s); });

  for (size_t lines = 1; lines <= 5; lines++) {
    dir.Write("in", "\n");
    ASSERT_TRUE(Eventually([&] { return output->text.Get().size() == lines; }));
    ASSERT_TRUE(clock.AwaitTimer(500ms));
    clock.Advance(10s);
  }
  ASSERT_TRUE(clock.AwaitTimer(500ms));
  EXPECT_EQ(events.size(), 0u);

  ASSERT_TRUE(Eventually([&] { return clock.Advance(30s), events.size() > 0; }));
  EXPECT_EQ(Next().silence, 30s);
  EXPECT_FALSE(runner.IsRunning());
  EXPECT_TRUE(runner.IsProcessAlive());
}

TEST_F(ProcessTest, FindsAPatternThatArrivesInPieces) {
  StartId start = Run("printf rea; sleep 0.05; echo dy; exec sleep 1000");
  EXPECT_EQ(Must(runner.Start()), start);
  TaskGroup watcher;
  watcher.Go(
      [&](const Context& ctx) { EXPECT_OK(runner.WaitForStartup(ctx, start, "ready", 1000h)); });
  ASSERT_TRUE(Eventually([&] { return clock.Advance(500ms), events.size() > 0; }));
  EXPECT_EQ(Next().type, kStartupSuccess);
  EXPECT_EQ(runner.GetStatus(), ProcessStatus::kRunning);
}

constexpr char kStubborn[] = R"(sh -c 'trap "" TERM; echo $$; exec sleep 1000' & )";

TEST_F(ProcessTest, AStubbornGrandchildIsKilledAfterAMinuteEvenIfItsParentIsGone) {
  for (std::string parent : {"wait", "exit"}) {
    int grandchild = RunWithGrandchild(kStubborn + parent);
    if (parent == "exit") ASSERT_TRUE(Eventually([&] { return !test::IsAlive(runner.GetPID()); }));
    runner.Stop();
    ASSERT_TRUE(Eventually([&] { return !test::IsAlive(runner.GetPID()); }));
    ASSERT_TRUE(clock.AwaitTimer(60s));
    EXPECT_TRUE(runner.IsProcessAlive());
    EXPECT_TRUE(test::IsAlive(grandchild));

    clock.Advance(60s);
    EXPECT_EQ(Next().exit_code, parent == "wait" ? -1 : 0);
    EXPECT_TRUE(Eventually([&] { return !test::IsAlive(grandchild); }));
  }
}

TEST_F(ProcessTest, AGrandchildThatWritesElsewhereDoesNotDelayTheExitButIsKilledToo) {
  int grandchild =
      RunWithGrandchild(R"(sh -c 'trap "" TERM; echo $$; exec sleep 1000 >&- 2>&-' & wait)");
  runner.Stop();
  EXPECT_EQ(Next().type, kProcessExited);
  ASSERT_TRUE(clock.AwaitTimer(60s));
  EXPECT_TRUE(test::IsAlive(grandchild));
  clock.Advance(60s);
  EXPECT_TRUE(Eventually([&] { return !test::IsAlive(grandchild); }));
}

TEST_F(ProcessTest, WhatACrashLeavesBehindIsStopped) {
  int grandchild = RunWithGrandchild("sleep 1000 >&- 2>&- & echo $!; exit 1");
  EXPECT_EQ(Next().exit_code, 1);
  EXPECT_TRUE(Eventually([&] { return !test::IsAlive(grandchild); }));
}

TEST_F(ProcessTest, TheLateExitOfAnEarlierStartLeavesTheNextAlone) {
  RunWithGrandchild(std::string(kStubborn) + "wait");
  runner.Stop();
  StartId second = Run("exec sleep 1000");
  ASSERT_TRUE(clock.AwaitTimer(60s));
  clock.Advance(60s);

  EXPECT_FALSE(runner.IsLatest(*Next().start));
  EXPECT_TRUE(runner.IsLatest(second));
  EXPECT_TRUE(runner.IsUndisturbed());
  EXPECT_TRUE(test::IsAlive(runner.GetPID()));
}

}  // namespace
}  // namespace tovak::supervisor
