#include "backend/pkg/supervisor/actions/support.h"

#include "backend/pkg/supervisor/supervisor.h"
#include "base/sync/timer.h"

namespace tovak::supervisor {
namespace {

std::string getComponentVersion(const ComponentFSM& fsm) {
  std::string version = configuredVersion(fsm);
  return version.empty() ? fsm.supervisor().installer().GetInstalledVersion(fsm.GetName())
                         : version;
}

std::string formatDelay(Duration delay) { return fmt::format("{}s", delay / 1s); }

}  // namespace

std::string configuredVersion(const ComponentFSM& fsm) {
  return std::visit([](const auto& config) { return config.version; }, fsm.GetConfig());
}

void report(ComponentFSM& fsm, EventSeverity severity, std::string_view what, std::string details,
            std::string code) {
  std::string version = getComponentVersion(fsm);
  std::string message = version.empty() ? fmt::format("{} {}", fsm.GetName(), what)
                                        : fmt::format("{} v{} {}", fsm.GetName(), version, what);
  fsm.supervisor().events().EmitSemanticEventWithCode(severity, fsm.GetName(), std::move(code),
                                                      std::move(message), std::move(details));
}

std::string scheduleAfterBackoff(ComponentFSM& fsm, EventType event) {
  Clock& clock = fsm.supervisor().clock();
  Duration delay = fsm.NextRestartDelay();
  Time due = clock.Now() + delay;
  fsm.SetRestartDeadline(due);
  fsm.supervisor().Go(
      [&fsm, event, due, timer = std::make_unique<Timer>(clock, delay)](const Context& ctx) {
        if (WaitAny(ctx, *timer) == 0) return;
        if (fsm.RestartPending() == due) fsm.ClearRestartDeadline();
        fsm.SendEvent({.type = event});
      });
  return formatDelay(delay);
}

}  // namespace tovak::supervisor
