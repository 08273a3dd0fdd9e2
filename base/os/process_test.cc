/*
 * Runs real commands to check how children are started, fed, drained, signalled and collected, and
 * lastly how a SignalChannel catches a signal. Most cases go through Run, RunForOutput or
 * RunPipeline and compare output and error text. The daemon case drives a Process by hand, because
 * it needs to signal the group after the child was collected.
 */
#include "base/os/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

#include "base/os/signals.h"
#include "base/testing/testing.h"

namespace tovak::os {
namespace {

using test::ErrorOf;
using test::Must;

Command shell(std::string script) { return {.argv = {"sh", "-c", std::move(script)}}; }

TEST(Process, MovesMoreThanAPipeHoldsInAllDirections) {
  const std::string input(1 << 20, 'x');
  // With 1 MiB each way, far more than the usual 64 KiB of a pipe, tee blocks unless input, output
  // and errors are served together.
  Output ran = os::Run({}, shell("tee /dev/stderr; exit 3"), input);
  EXPECT_TRUE(ran.out == input && ran.err == input);
  EXPECT_EQ(ErrorOf(ran.result), "exit status 3");
  // The shell closes its input unread and lives on a little, so our write fails while it still
  // runs; that must not fail the run.
  EXPECT_OK(os::Run({}, shell("exec <&-; sleep 0.05"), input).result);
}

TEST(Process, SaysWhyItCouldNotStart) {
  const std::pair<Command, std::string> kCases[] = {
      {{.argv = {"no-such"}}, "exec: \"no-such\": executable file not found in $PATH"},
      {{.argv = {"/dev/null"}}, "fork/exec /dev/null: permission denied"},
      {{.argv = {"true"}, .dir = "/no/such"}, "chdir /no/such: no such file or directory"},
  };
  for (const auto& [command, message] : kCases) {
    Output ran = os::Run({}, command);
    EXPECT_EQ(ErrorOf(ran.result), message);
    EXPECT_FALSE(ran.status);
  }
}

TEST(Process, InheritsNothingByAccident) {
  test::ScopedEnv variable("TWICE", "ours");
  auto environment = Must(RunForOutput({}, {.argv = {"env"}, .env = {"TWICE=1", "TWICE=2"}}));
  // The first "TWICE=" is also the last "TWICE=2": one entry is left, and the later value won.
  EXPECT_EQ(environment.find("TWICE="), environment.rfind("TWICE=2"));

  Fd careless(open("/dev/null", O_RDONLY));
  // `careless` lacks O_CLOEXEC, so a plain fork and exec would pass it on. The closing `true`
  // keeps the shell from replacing itself with ls, whose open directory would be listed too.
  EXPECT_EQ(Must(RunForOutput({}, shell("ls /proc/$$/fd; true"))), "0\n1\n2\n");

  auto before = std::signal(SIGPIPE, SIG_IGN);
  // Ignoring a signal survives exec, so without a reset the shell would outlive this kill.
  EXPECT_EQ(ErrorOf(os::Run({}, shell("kill -PIPE $$")).result), "signal: broken pipe");
  std::signal(SIGPIPE, before);
}

TEST(Process, StartsWithNoSignalIgnoredOrBlocked) {
  // Signal 32 is one the C library keeps to itself, so only the kernel's own call can ignore it.
  constexpr int kReserved = 32;
  struct {
    uintptr_t words[8];
  } ignore{{reinterpret_cast<uintptr_t>(SIG_IGN)}}, saved{};
  ASSERT_EQ(syscall(SYS_rt_sigaction, kReserved, &ignore, &saved, sizeof(uint64_t)), 0);
  sigset_t blocked, before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &blocked, &before);

  auto status = RunForOutput({}, {.argv = {"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}});
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  syscall(SYS_rt_sigaction, kReserved, &saved, nullptr, sizeof(uint64_t));
  // Signal n is bit n - 1, so an ignored 32 would show as 0000000080000000.
  EXPECT_EQ(Must(std::move(status)), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(Process, DoesNotWaitForADaemonThatHoldsItsPipe) {
  Command command = shell("sleep 600 & echo started >&2");
  command.err = Stream::Stdout();
  command.own_group = true;
  Process process = Must(Process::Start(command));
  std::string output;
  ASSERT_OK(process.DrainUntilExit({}, [&](std::string_view piece) { output += piece; }));
  EXPECT_EQ(output, "started\n");
  EXPECT_TRUE(Must(process.Wait()).ok());

  // The shell is collected, but `sleep` still keeps its group alive and holds the pipe. Only when
  // the signal ends it can Drain finish within its limit.
  process.SignalGroup(SIGKILL);
  EXPECT_OK(process.Drain(Context().WithTimeout(30s), {}));
}

TEST(Process, IsKilledWhenTheContextIsDone) {
  Output ran = os::Run(Context().WithTimeout(50ms), {.argv = {"sleep", "600"}});
  ASSERT_FALSE(ran.result);
  EXPECT_TRUE(ran.result.error().Is(kErrDeadlineExceeded));
}

TEST(Process, ReportsBothEndsOfAPipeline) {
  auto [first, second] = RunPipeline({}, shell("echo abc; echo bad >&2; exit 1"), shell("tr a A"));
  EXPECT_EQ(first.err, "bad\n");
  EXPECT_EQ(ErrorOf(first.result), "exit status 1");
  EXPECT_EQ(second.out, "Abc\n");
  // `yes` never stops by itself; it ends by SIGPIPE once no reading end is left, ours included.
  EXPECT_FALSE(RunPipeline({}, {.argv = {"yes"}}, {.argv = {"true"}}).first.result);
}

TEST(Signals, AreCaughtOnlyWhileWanted) {
  {
    SignalChannel signals{SIGUSR1};
    kill(getpid(), SIGUSR1);
    EXPECT_EQ(signals.Receive(Context().WithTimeout(30s)), SIGUSR1);
  }
  // std::signal returns the former handler, which shows that the default was back after the scope.
  EXPECT_EQ(std::signal(SIGUSR1, SIG_DFL), SIG_DFL);
}

}  // namespace
}  // namespace tovak::os
