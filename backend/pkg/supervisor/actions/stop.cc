#include "backend/pkg/supervisor/actions/actions.h"
#include "backend/pkg/supervisor/actions/support.h"

namespace tovak::supervisor {
namespace {

using enum EventSeverity;

// The exit codes by which a wrapping shell passes on a signal.
struct SignalExit {
  int exit_code;
  std::string_view signal, what, activity;
};
constexpr SignalExit kSignalExits[] = {
    {130, "SIGINT", "was interrupted", "Interrupted"},
    {137, "SIGKILL", "was killed", "Killed"},
    {143, "SIGTERM", "was terminated", "Terminated"},
};

// Adds an unexpected exit to the history. Returns the activity for one by signal.
std::optional<std::string> reportExit(ComponentFSM& fsm, int exit_code) {
  for (const SignalExit& exit : kSignalExits) {
    if (exit.exit_code != exit_code) continue;
    report(fsm, kWarning, exit.what, fmt::format("{} (exit code: {})", exit.signal, exit_code));
    return std::string(exit.activity);
  }
  report(fsm, kError, "crashed", fmt::format("exit code: {}", exit_code));
  return std::nullopt;
}

std::string scheduleRestart(ComponentFSM& fsm) {
  return scheduleAfterBackoff(fsm, EventType::kRestartTriggered);
}

}  // namespace

Result<void> actionSendStopSignal(ComponentFSM& fsm, const Event& event) {
  launcherlog::Info("[Action:{}] Sending stop signal", fsm.GetName());
  fsm.SetActivity("Stopping process...");
  if (event.type == EventType::kRestartRequested) {
    report(fsm, kInfo, "restarting", "user-initiated restart");
  } else {
    report(fsm, kInfo, "stopping");
  }
  fsm.GetRunner().Stop();
  return {};
}

Result<void> actionLogExpected(ComponentFSM& fsm, const Event&) {
  launcherlog::Info("[Action:{}] Process exited (expected)", fsm.GetName());
  fsm.SetActivity("");
  return {};
}

Result<void> actionLogSuccess(ComponentFSM& fsm, const Event&) {
  launcherlog::Info("[Action:{}] Process stopped successfully", fsm.GetName());
  fsm.SetActivity("");
  report(fsm, kInfo, "stopped");
  return {};
}

Result<void> actionStopFromFailed(ComponentFSM& fsm, const Event&) {
  launcherlog::Info("[Action:{}] Stop requested while failed - cancelling auto-restart",
                    fsm.GetName());
  fsm.ResetRestartBackoff();
  fsm.SetActivity("");
  fsm.EmitEvent(kInfo, fmt::format("{} stopped", fsm.GetName()),
                "stop requested while in failed state; auto-restart cancelled");
  return {};
}

Result<void> actionKillProcess(ComponentFSM& fsm, const Event&) {
  launcherlog::Warn("[Action:{}] Killing process (startup timeout)", fsm.GetName());
  report(fsm, kError, "startup timed out");
  fsm.GetRunner().Stop();
  return {};
}

Result<void> actionLogCrash(ComponentFSM& fsm, const Event& event) {
  launcherlog::Error("[Action:{}] Process exited unexpectedly", fsm.GetName());
  std::string activity = reportExit(fsm, event.exit_code).value_or("");
  // With no retry to announce, the reason why a start failed is the best thing to show.
  if (!fsm.GetActivity().starts_with("Failed to start")) fsm.SetActivity(activity);
  return {};
}

// The store has had the environment since it was handed over.
Result<void> actionPersistEnv(ComponentFSM& fsm, const Event&) {
  launcherlog::Debug("[Action:{}] Persisting environment", fsm.GetName());
  return {};
}

Result<void> actionKillAndPersistEnv(ComponentFSM& fsm, const Event&) {
  launcherlog::Warn("[Action:{}] Killing process and persisting env", fsm.GetName());
  fsm.GetRunner().Stop();
  return {};
}

Result<void> actionScheduleRestart(ComponentFSM& fsm, const Event&) {
  std::string delay = scheduleRestart(fsm);
  launcherlog::Info("[Action:{}] Scheduling restart in {}", fsm.GetName(), delay);
  fsm.SetActivity(fmt::format("Restarting in {}...", delay));
  return {};
}

Result<void> actionKillAndScheduleRestart(ComponentFSM& fsm, const Event&) {
  std::string delay = scheduleRestart(fsm);
  launcherlog::Warn("[Action:{}] Killing process and scheduling restart in {}", fsm.GetName(),
                    delay);
  fsm.SetActivity(fmt::format("Restarting in {}...", delay));
  report(fsm, kWarning, "restarting", "auto-restart after crash");
  fsm.GetRunner().Stop();
  return {};
}

Result<void> actionLogCrashAndScheduleRestart(ComponentFSM& fsm, const Event& event) {
  std::string delay = scheduleRestart(fsm);
  launcherlog::Error("[Action:{}] Process exited unexpectedly, scheduling restart in {}",
                     fsm.GetName(), delay);
  std::string how = reportExit(fsm, event.exit_code).value_or("Crashed");
  fsm.SetActivity(fmt::format("{}. Restarting in {}...", how, delay));
  return {};
}

Result<void> actionStartupTimeoutKillAndRetry(ComponentFSM& fsm, const Event& event) {
  std::string delay = scheduleRestart(fsm);
  std::string reason =
      event.silence
          ? fmt::format("no output for {} while waiting for the startup pattern", *event.silence)
          : "startup pattern never appeared";
  launcherlog::Warn("[Action:{}] Startup not confirmed ({}), killing process and retrying in {}",
                    fsm.GetName(), reason, delay);
  fsm.SetActivity(fmt::format("Startup not confirmed. Retrying in {}...", delay));
  report(fsm, kError, "startup not confirmed", reason, "startup_unconfirmed");
  fsm.GetRunner().Stop();
  return {};
}

}  // namespace tovak::supervisor
