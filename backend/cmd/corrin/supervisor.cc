/*
 * Keeps vozida and korvend running. Run() clears up after earlier runs, starts vozida and enters
 * supervise(), which starts korvend, waits for it to end and decides by its exit code whether to
 * leave, update or try again after a pause. Updates take place between two runs of korvend, on the
 * same thread, so none is running while its link is switched. The signal task in runChild() sets
 * shutting_down_, and supervise() reads it once the child has ended.
 */
#include "backend/cmd/corrin/supervisor.h"

#include <unistd.h>

#include "backend/cmd/corrin/crash.h"
#include "backend/cmd/corrin/log.h"
#include "backend/cmd/corrin/orphans.h"
#include "backend/cmd/corrin/promote.h"
#include "backend/cmd/corrin/staging.h"
#include "base/os/limits.h"
#include "base/os/signals.h"

namespace tovak::corrin {
namespace {

constexpr Duration kPauseAfterUpdate = 2s;

}  // namespace

Duration Backoff::Next(Duration uptime) {
  if (uptime > kStableUptime) Reset();
  // Short runs in a row give pauses of 2, 4, 8, 16, 32 and then 60 s, as twice 32 is over the
  // limit. A run of more than 300 s starts again at 2 s.
  return std::exchange(next_, std::min(2 * next_, kLongest));
}

Supervisor::Supervisor(std::vector<std::string> arguments, Account account, os::RotatingFile& log,
                       os::RotatingFile& console, Clock& clock)
    : arguments_(std::move(arguments)),
      account_(std::move(account)),
      clock_(clock),
      output_(log),
      vozida_(account_.gid(), shutting_down_, console, clock) {}

int Supervisor::Run() {
  // Set up before the start, so that vozida is stopped on every return and after an exception too.
  Defer stop([this] { vozida_.Stop(); });
  try {
    ReapOrphans(clock_);
    vozida_.Start();
    return supervise();
  } catch (const std::exception& fault) {
    Log("PANIC: {}\n{}", fault.what(), StackTrace());
    return 1;
  } catch (...) {
    Log("PANIC: unknown exception\n{}", StackTrace());
    return 1;
  }
}

int Supervisor::supervise() {
  auto path = ResolveBinary(account_);
  if (!path) {
    Log("Failed to resolve launcher binary: {}", path.error());
    return 1;
  }
  for (Backoff backoff; path;) {
    Log("Starting {}", *path);
    const Instant start = clock_.Monotonic();
    const auto status = runChild(*path);
    if (!status) Log("Failed to run child: {}", status.error());
    // A child that could not be run gets -1, so that it is not taken for a clean exit.
    const int code = status ? status->code : -1;
    const Duration uptime = clock_.Since(start);
    Log("korvend exited with code {} (uptime: {})", code,
        std::chrono::floor<std::chrono::seconds>(uptime));

    // The flag counts whatever the code, since a korvend ended by a forwarded signal may report
    // anything.
    if (shutting_down_ || code == 0) {
      LogLine(shutting_down_ ? "Shutting down" : "Clean shutdown, exiting");
      return 0;
    }
    if (code == manifest::kExitApplianceCoreUpdate) {
      updateApplianceCore();
      // The update's archives and manifests were read into memory that corrin would otherwise
      // keep for as long as it runs.
      os::ReturnFreeMemory();
      path = ResolveBinary(account_);
      // Leaving for an update is no crash, so earlier short runs no longer count.
      backoff.Reset();
    } else {
      const Duration pause = backoff.Next(uptime);
      Log("Unexpected exit, restarting in {}", pause);
      Context().Sleep(pause, clock_);
    }
  }
  Log("Failed to resolve binary after update: {}", path.error());
  return 1;
}

// SIGINT and SIGTERM are caught only here, where there is a korvend to stop in good order. At any
// other time they end this process at once, and the next one clears up.
Result<os::ExitStatus> Supervisor::runChild(const std::string& path) {
  os::Command command{.argv = {path},
                      .in = os::Stream::Of(STDIN_FILENO),
                      .err = os::Stream::Stdout(),
                      .own_group = true};
  command.argv.insert(command.argv.end(), arguments_.begin(), arguments_.end());
  account_.DropPrivileges(command);

  // This exists before the child does, so a signal that arrives during the start is kept for the
  // forwarding task.
  os::SignalPipe signals{SIGINT, SIGTERM};
  // Locals are destroyed in reverse, so this runs after the forwarding task group is gone and
  // while the pipe still exists. A signal left in it then still prevents another start.
  Defer take_late_signal([&] {
    if (signals.Take()) shutting_down_ = true;
  });
  auto korvend = std::make_shared<os::Process>(TRY(os::Process::Start(command), "failed to start"));
  TaskGroup forwarding;
  forwarding.Go([&](const Context& ctx) {
    while (auto signal = signals.Wait(ctx)) {
      shutting_down_ = true;
      korvend->Signal(*signal);
    }
  });
  return output_.Follow({}, korvend);
}

void Supervisor::updateApplianceCore() {
  Log("Appliance-core update requested");
  // The hook may be called twice, once for the new vozida and again by a rollback.
  Promotion promotion([this] { return vozida_.Restart(); }, account_, clock_);
  const Result<void> outcome = promotion.Run();
  if (!outcome) {
    Log("Appliance-core update failed: {} — restarting with current binaries", outcome.error());
  }
  // Written for success and failure alike, and before supervise() can start the korvend that is to
  // read it.
  promotion.WriteUpdateResult(outcome);
  Context().Sleep(kPauseAfterUpdate, clock_);
}

}  // namespace tovak::corrin
