#include "backend/pkg/supervisor/actions/actions.h"
#include "backend/pkg/supervisor/actions/support.h"
#include "backend/pkg/supervisor/supervisor.h"
#include "base/os/file.h"

namespace tovak::supervisor {
namespace {

// `what` is the installation's name in the log.
void installInBackground(ComponentFSM& fsm, std::string_view what,
                         std::function<Result<void>(const Context&)> install) {
  fsm.supervisor().Go([&fsm, what, install = std::move(install)](const Context& ctx) {
    auto installed = install(ctx);
    if (installed) {
      launcherlog::Info("[Action:{}] {} completed", fsm.GetName(), what);
      fsm.SendEvent({.type = EventType::kInstallCompleted});
    } else if (!ctx.Done()) {
      launcherlog::Error("[Action:{}] {} failed: {}", fsm.GetName(), what, installed.error());
      fsm.SetActivity(fmt::format("Install failed: {}", installed.error()));
      fsm.SendEvent({.type = EventType::kInstallFailed, .error = installed.error().message()});
    }
  });
}

// A package holds no configuration, and the component cannot start without one.
void restoreConfigFile(Supervisor& supervisor) {
  MainComponentConfig config = supervisor.GetMainComponentConfig();
  const std::string& file =
      config.config_path.empty() ? config.native_config_path : config.config_path;
  ConfigReconciler* reconciler = supervisor.GetConfigReconciler();
  if (!reconciler || file.empty() || os::Exists(file)) return;
  if (auto rebuilt = reconciler->RebuildConfigFile(config.name); !rebuilt) {
    launcherlog::Error("[Action:{}] Failed to rebuild configuration: {}", config.name,
                       rebuilt.error());
  }
}

void noteSubComponentInstalled(ComponentFSM& fsm) {
  launcherlog::Info("[Action:{}] Installation complete, symlink already created by installer",
                    fsm.GetName());
  fsm.ResetRestartBackoff();
  fsm.SetActivity("");
}

}  // namespace

Result<void> actionBeginMainInstall(ComponentFSM& fsm, const Event&) {
  launcherlog::Info("[Action:{}] Beginning main component installation", fsm.GetName());
  fsm.SetActivity("");
  installInBackground(fsm, "Main component installation",
                      [&fsm](const Context& ctx) -> Result<void> {
                        TRY(fsm.supervisor().installer().InstallMainComponent(ctx, fsm.GetName()));
                        restoreConfigFile(fsm.supervisor());
                        return {};
                      });
  return {};
}

Result<void> actionBeginInstall(ComponentFSM& fsm, const Event&) {
  launcherlog::Info("[Action:{}] Beginning installation", fsm.GetName());
  fsm.SetActivity("");
  installInBackground(
      fsm, "Installation", [&fsm, version = configuredVersion(fsm)](const Context& ctx) {
        return fsm.supervisor().installer().InstallSubComponent(ctx, fsm.GetName(), version);
      });
  return {};
}

Result<void> actionScheduleRetry(ComponentFSM& fsm, const Event&) {
  if (TRY(fsm.GetSubComponentConfig()).IsOnDemand()) {
    launcherlog::Info(
        "[Action:{}] Install failed for on-demand sub-component, waiting for next start request",
        fsm.GetName());
    fsm.SetActivity("Install failed. Waiting for next start request...");
    return {};
  }
  std::string delay = scheduleAfterBackoff(fsm, EventType::kInstallRequested);
  launcherlog::Info("[Action:{}] Install failed, retrying in {}", fsm.GetName(), delay);
  fsm.SetActivity(fmt::format("Install failed. Retrying in {}...", delay));
  return {};
}

Result<void> actionLogInstallSuccess(ComponentFSM& fsm, const Event&) {
  const std::string& name = fsm.GetName();
  launcherlog::Info("[Action:{}] Installation completed successfully", name);
  fsm.SetActivity("");
  std::string version = configuredVersion(fsm);
  fsm.EmitEvent(EventSeverity::kInfo, version.empty()
                                          ? fmt::format("{} installed", name)
                                          : fmt::format("{} installed (v{})", name, version));
  return {};
}

Result<void> actionLogInstallSuccessAndStart(ComponentFSM& fsm, const Event& event) {
  fsm.SendEvent({.type = EventType::kStartRequested});
  return actionLogInstallSuccess(fsm, event);
}

Result<void> actionCreateSymlink(ComponentFSM& fsm, const Event&) {
  noteSubComponentInstalled(fsm);
  if (TRY(fsm.GetSubComponentConfig()).env_from_main) return {};
  launcherlog::Info("[Action:{}] Auto-start: triggering auto-start", fsm.GetName());
  fsm.SendEvent({.type = EventType::kAutoStartTriggered});
  return {};
}

Result<void> actionEnvFromMainInstallComplete(ComponentFSM& fsm, const Event&) {
  noteSubComponentInstalled(fsm);
  auto env = fsm.supervisor().GetSubComponentManager().LoadPersistedEnvironment(fsm.GetName());
  if (!env || env->empty()) {
    launcherlog::Info("[Action:{}] env_from_main: no cached env, waiting for IPC injection",
                      fsm.GetName());
    return {};
  }
  launcherlog::Info("[Action:{}] env_from_main: found cached env ({} vars), starting immediately",
                    fsm.GetName(), env->size());
  fsm.SendEvent({.type = EventType::kAutoStartTriggered});
  return {};
}

Result<void> actionLogError(ComponentFSM& fsm, const Event& event) {
  launcherlog::Error("[Action:{}] Error occurred", fsm.GetName());
  fsm.EmitEvent(EventSeverity::kError, fmt::format("{} failed", fsm.GetName()), event.error);
  fsm.supervisor().versions().ClearAvailableVersionAfterFailure(event.docker_digest);
  return {};
}

}  // namespace tovak::supervisor
