#include "backend/pkg/supervisor/fsm/transitions.h"

#include "backend/pkg/supervisor/actions/actions.h"

namespace tovak::supervisor {
namespace {

using enum State;
using enum EventType;

// An upgrade that fails before it has signalled the old process leaves that in service.
bool oldProcessRuns(const ComponentFSM& fsm) { return fsm.GetRunner().IsUndisturbed(); }

}  // namespace

// clang-format off

TransitionTable MainCoordinatedTransitions() {
  static constexpr Transition kRows[] = {
  // from             on                    to               action
    {kNotInstalled,   kInstallRequested,    kInstalling,     actionBeginMainInstall},

    {kInstalling,     kInstallCompleted,    kInstalled,      actionLogInstallSuccessAndStart},
    {kInstalling,     kInstallFailed,       kFailed,         actionLogError},

    {kInstalled,      kStartRequested,      kStarting,       actionStartProcess},
    {kInstalled,      kUpgradeRequested,    kUpgrading,      actionBeginUpgrade},
    {kInstalled,      kNewVersionInstalled, kInstalled,      actionStoreVersionInfo},

    {kStarting,       kStartupSuccess,      kRunning,        actionLogHealthy},
    {kStarting,       kStartupTimeout,      kFailed,         actionStartupTimeoutKillAndRetry},
    {kStarting,       kProcessExited,       kFailed,         actionLogCrashAndScheduleRestart},
    {kStarting,       kStopRequested,       kStopping,       actionSendStopSignal},
    {kStarting,       kRestartRequested,    kRestarting,     actionSendStopSignal},
    {kStarting,       kNewVersionInstalled, kStarting,       actionStoreVersionInfo},

    {kRunning,        kProcessExited,       kFailed,         actionLogCrashAndScheduleRestart},
    {kRunning,        kStopRequested,       kStopping,       actionSendStopSignal},
    {kRunning,        kRestartRequested,    kRestarting,     actionSendStopSignal},
    {kRunning,        kUpgradeRequested,    kUpgrading,      actionBeginUpgrade},
    {kRunning,        kNewVersionInstalled, kRunning,        actionStoreVersionInfo},

    {kRestarting,     kStopCompleted,       kStarting,       actionStartProcess},
    {kRestarting,     kProcessExited,       kStarting,       actionStartProcess},

    {kStopping,       kStopCompleted,       kStopped,        actionLogSuccess},
    {kStopping,       kProcessExited,       kStopped,        actionLogExpected},

    {kStopped,        kStartRequested,      kStarting,       actionStartProcess},
    {kStopped,        kRestartRequested,    kStarting,       actionManualStart},
    {kStopped,        kUpgradeRequested,    kUpgrading,      actionBeginUpgrade},
    {kStopped,        kNewVersionInstalled, kStopped,        actionStoreVersionInfo},

    {kFailed,         kStartRequested,      kStarting,       actionStartProcess},
    {kFailed,         kRestartRequested,    kStarting,       actionManualStart},
    {kFailed,         kRestartTriggered,    kStarting,       actionStartWithBackoff},
    {kFailed,         kUpgradeRequested,    kUpgrading,      actionBeginUpgrade},
    {kFailed,         kInstallRequested,    kInstalling,     actionBeginMainInstall},
    {kFailed,         kNewVersionInstalled, kFailed,         actionStoreVersionInfo},
    {kFailed,         kStopRequested,       kStopped,        actionStopFromFailed},

    {kUpgrading,      kUpgradeCompleted,    kStarting,       actionStartProcess},
    {kUpgrading,      kUpgradeFailed,       kRunning,        actionLogError, oldProcessRuns},
    {kUpgrading,      kUpgradeFailed,       kFailed,         actionLogError},
    {kUpgrading,      kProcessExited,       kUpgrading},
  };
  return kRows;
}

TransitionTable MainAutomaticTransitions() {
  static constexpr Transition kRows[] = {
  // from             on                    to               action
    {kNotInstalled,   kInstallRequested,    kInstalling,     actionBeginMainInstall},

    {kInstalling,     kInstallCompleted,    kInstalled,      actionLogInstallSuccessAndStart},
    {kInstalling,     kInstallFailed,       kFailed,         actionLogError},

    {kInstalled,      kStartRequested,      kStarting,       actionStartProcess},
    {kInstalled,      kNewVersionInstalled, kUpgrading,      actionBeginUpgrade},

    {kStarting,       kStartupSuccess,      kRunning,        actionLogHealthy},
    {kStarting,       kStartupTimeout,      kFailed,         actionStartupTimeoutKillAndRetry},
    {kStarting,       kProcessExited,       kFailed,         actionLogCrashAndScheduleRestart},
    {kStarting,       kStopRequested,       kStopping,       actionSendStopSignal},
    {kStarting,       kRestartRequested,    kRestarting,     actionSendStopSignal},
    {kStarting,       kNewVersionInstalled, kStarting,       actionStoreVersionInfo},

    {kRunning,        kProcessExited,       kFailed,         actionLogCrashAndScheduleRestart},
    {kRunning,        kStopRequested,       kStopping,       actionSendStopSignal},
    {kRunning,        kRestartRequested,    kRestarting,     actionSendStopSignal},
    {kRunning,        kNewVersionInstalled, kUpgrading,      actionBeginUpgrade},

    {kRestarting,     kStopCompleted,       kStarting,       actionStartProcess},
    {kRestarting,     kProcessExited,       kStarting,       actionStartProcess},

    {kStopping,       kStopCompleted,       kStopped,        actionLogSuccess},
    {kStopping,       kProcessExited,       kStopped,        actionLogExpected},
    {kStopping,       kNewVersionInstalled, kStopping,       actionStoreVersionInfo},

    {kStopped,        kStartRequested,      kStarting,       actionStartProcess},
    {kStopped,        kRestartRequested,    kStarting,       actionManualStart},
    {kStopped,        kNewVersionInstalled, kUpgrading,      actionBeginUpgrade},

    {kFailed,         kStartRequested,      kStarting,       actionStartProcess},
    {kFailed,         kRestartRequested,    kStarting,       actionManualStart},
    {kFailed,         kRestartTriggered,    kStarting,       actionStartWithBackoff},
    {kFailed,         kInstallRequested,    kInstalling,     actionBeginMainInstall},
    {kFailed,         kNewVersionInstalled, kUpgrading,      actionBeginUpgrade},
    {kFailed,         kStopRequested,       kStopped,        actionStopFromFailed},

    {kUpgrading,      kUpgradeCompleted,    kStarting,       actionStartProcess},
    {kUpgrading,      kUpgradeFailed,       kRunning,        actionLogError, oldProcessRuns},
    {kUpgrading,      kUpgradeFailed,       kFailed,         actionLogError},
    {kUpgrading,      kProcessExited,       kUpgrading},
  };
  return kRows;
}

TransitionTable SubComponentAutoTransitions() {
  static constexpr Transition kRows[] = {
  // from             on                    to               action
    {kNotInstalled,   kInstallRequested,    kInstalling,     actionBeginInstall},
    {kNotInstalled,   kRestartRequested,    kInstalling,     actionBeginInstall},

    {kInstalling,     kInstallCompleted,    kInstalled,      actionCreateSymlink},
    {kInstalling,     kInstallFailed,       kNotInstalled,   actionScheduleRetry},

    {kInstalled,      kAutoStartTriggered,  kStarting,       actionStartProcess},
    {kInstalled,      kRestartRequested,    kStarting,       actionManualStart},
    {kInstalled,      kNewVersionInstalled, kUpgrading,      actionBeginSubComponentUpgrade},

    {kStarting,       kStartupSuccess,      kRunning,        actionLogHealthy},
    {kStarting,       kStartupTimeout,      kFailed,         actionKillAndScheduleRestart},
    {kStarting,       kProcessExited,       kFailed,         actionScheduleRestart},
    {kStarting,       kStopRequested,       kStopping,       actionSendStopSignal},
    {kStarting,       kNewVersionInstalled, kStarting,       actionStoreVersionInfo},

    {kRunning,        kProcessExited,       kFailed,         actionLogCrashAndScheduleRestart},
    {kRunning,        kStopRequested,       kStopping,       actionSendStopSignal},
    {kRunning,        kRestartRequested,    kRestarting,     actionSendStopSignal},
    {kRunning,        kNewVersionInstalled, kUpgrading,      actionBeginSubComponentUpgrade},

    {kRestarting,     kStopCompleted,       kStarting,       actionStartProcess},
    {kRestarting,     kProcessExited,       kStarting,       actionStartProcess},

    {kStopping,       kStopCompleted,       kStopped,        actionLogSuccess},
    {kStopping,       kProcessExited,       kStopped,        actionLogExpected},

    {kStopped,        kStartRequested,      kStarting,       actionStartProcess},
    {kStopped,        kRestartRequested,    kStarting,       actionManualStart},
    {kStopped,        kNewVersionInstalled, kUpgrading,      actionBeginSubComponentUpgrade},

    {kFailed,         kRestartRequested,    kStarting,       actionManualStart},
    {kFailed,         kRestartTriggered,    kStarting,       actionStartWithBackoff},
    {kFailed,         kNewVersionInstalled, kUpgrading,      actionBeginSubComponentUpgrade},
    {kFailed,         kStopRequested,       kStopped,        actionStopFromFailed},

    {kUpgrading,      kUpgradeCompleted,    kStarting,       actionStartProcess},
    {kUpgrading,      kUpgradeFailed,       kFailed,         actionRollbackAndRestart},
    {kUpgrading,      kProcessExited,       kUpgrading},
  };
  return kRows;
}

TransitionTable SubComponentEnvFromMainTransitions() {
  static constexpr Transition kRows[] = {
  // from             on                    to               action
    {kNotInstalled,   kInstallRequested,    kInstalling,     actionBeginInstall},
    {kNotInstalled,   kRestartRequested,    kInstalling,     actionBeginInstall},

    {kInstalling,     kInstallCompleted,    kInstalled,      actionEnvFromMainInstallComplete},
    {kInstalling,     kInstallFailed,       kNotInstalled,   actionScheduleRetry},

    {kInstalled,      kAutoStartTriggered,  kStarting,       actionStartWithPersistedEnv},
    {kInstalled,      kStartupInfoInjected, kStarting,       actionStartWithProvidedEnv},
    {kInstalled,      kNewVersionInstalled, kUpgrading,      actionBeginSubComponentUpgrade},

    {kWaitingForInfo, kStartupInfoInjected, kStarting,       actionStartWithProvidedEnv},
    {kWaitingForInfo, kNewVersionInstalled, kWaitingForInfo, actionStoreVersionInfo},

    {kStarting,       kStartupSuccess,      kRunning,        actionLogHealthy},
    {kStarting,       kStartupTimeout,      kFailed,         actionKillAndPersistEnv},
    {kStarting,       kProcessExited,       kFailed,         actionPersistEnv},
    {kStarting,       kStopRequested,       kStopping,       actionSendStopSignal},
    {kStarting,       kNewVersionInstalled, kStarting,       actionStoreVersionInfo},

    {kRunning,        kProcessExited,       kFailed,         actionLogCrashAndScheduleRestart},
    {kRunning,        kStopRequested,       kStopping,       actionSendStopSignal},
    {kRunning,        kRestartRequested,    kRestarting,     actionSendStopSignal},
    {kRunning,        kNewVersionInstalled, kUpgrading,      actionBeginSubComponentUpgrade},
    {kRunning,        kStartupInfoInjected, kRunning,        actionUpdatePersistedEnv},

    {kRestarting,     kStopCompleted,       kStarting,       actionStartWithPersistedEnv},
    {kRestarting,     kProcessExited,       kStarting,       actionStartWithPersistedEnv},

    {kStopping,       kStopCompleted,       kStopped,        actionLogSuccess},
    {kStopping,       kProcessExited,       kStopped,        actionLogExpected},

    {kStopped,        kStartRequested,      kStarting,       actionStartWithPersistedEnv},
    {kStopped,        kRestartRequested,    kStarting,       actionManualStartWithPersistedEnv},
    {kStopped,        kStartupInfoInjected, kStarting,       actionStartWithProvidedEnv},
    {kStopped,        kNewVersionInstalled, kUpgrading,      actionBeginSubComponentUpgrade},

    {kFailed,         kRestartRequested,    kStarting,       actionManualStartWithPersistedEnv},
    {kFailed,         kRestartTriggered,    kStarting,       actionStartWithPersistedEnv},
    {kFailed,         kStartupInfoInjected, kStarting,       actionStartWithProvidedEnv},
    {kFailed,         kNewVersionInstalled, kUpgrading,      actionBeginSubComponentUpgrade},
    {kFailed,         kStopRequested,       kStopped,        actionStopFromFailed},

    {kUpgrading,      kUpgradeCompleted,    kStarting,       actionStartWithPersistedEnv},
    {kUpgrading,      kUpgradeFailed,       kFailed,         actionRollback},
    {kUpgrading,      kProcessExited,       kUpgrading},
  };
  return kRows;
}

TransitionTable SubComponentOnDemandTransitions() {
  static constexpr Transition kRows[] = {
  // from             on                    to               action
    {kNotInstalled,   kStartRequested,      kInstalling,     actionOnDemandInstallOnStart},
    {kNotInstalled,   kStopRequested,       kNotInstalled},
    {kNotInstalled,   kNewVersionInstalled, kNotInstalled,   actionStoreVersionInfo},

    {kInstalling,     kInstallCompleted,    kInstalled,      actionOnDemandPostInstallReemitStart},
    {kInstalling,     kInstallFailed,       kNotInstalled,   actionScheduleRetry},

    {kInstalled,      kStartRequested,      kStarting,       actionOnDemandStart},
    {kInstalled,      kRestartRequested,    kStarting,       actionManualRestartFromMemory},
    {kInstalled,      kStopRequested,       kInstalled},
    {kInstalled,      kNewVersionInstalled, kUpgrading,      actionBeginSubComponentUpgrade},

    {kStarting,       kStartupSuccess,      kRunning,        actionLogHealthy},
    {kStarting,       kStartupTimeout,      kFailed,         actionKillProcess},
    {kStarting,       kProcessExited,       kFailed,         actionLogCrash},
    {kStarting,       kStopRequested,       kStopping,       actionSendStopSignal},
    {kStarting,       kNewVersionInstalled, kStarting,       actionStoreVersionInfo},

    {kRunning,        kProcessExited,       kFailed,         actionLogCrashAndScheduleRestart},
    {kRunning,        kStopRequested,       kStopping,       actionSendStopSignal},
    {kRunning,        kRestartRequested,    kRestarting,     actionSendStopSignal},
    {kRunning,        kStartRequested,      kRunning,        actionOnDemandStartIdempotent},
    {kRunning,        kNewVersionInstalled, kUpgrading,      actionBeginSubComponentUpgrade},

    {kRestarting,     kStopCompleted,       kStarting,       actionOnDemandRestartFromMemory},
    {kRestarting,     kProcessExited,       kStarting,       actionOnDemandRestartFromMemory},

    {kStopping,       kStopCompleted,       kInstalled,      actionLogSuccess},
    {kStopping,       kProcessExited,       kInstalled,      actionLogExpected},

    {kFailed,         kRestartTriggered,    kStarting,       actionOnDemandRestartFromMemory},
    {kFailed,         kStartRequested,      kStarting,       actionOnDemandStart},
    {kFailed,         kRestartRequested,    kStarting,       actionManualRestartFromMemory},
    {kFailed,         kStopRequested,       kInstalled,      actionStopFromFailed},
    {kFailed,         kNewVersionInstalled, kUpgrading,      actionBeginSubComponentUpgrade},

    {kUpgrading,      kUpgradeCompleted,    kInstalled,      actionLogInstallSuccess},
    {kUpgrading,      kUpgradeFailed,       kFailed,         actionLogError},
    {kUpgrading,      kProcessExited,       kUpgrading},
  };
  return kRows;
}

// clang-format on

std::unique_ptr<ComponentFSM> NewMainComponentFSM(Supervisor& supervisor,
                                                  const MainComponentConfig& config, State state) {
  TransitionTable table = config.upgrade_policy == "coordinated" ? MainCoordinatedTransitions()
                                                                 : MainAutomaticTransitions();
  return std::make_unique<ComponentFSM>(supervisor, config.name, table, state, config);
}

std::unique_ptr<ComponentFSM> NewSubComponentFSMWithState(Supervisor& supervisor,
                                                          const std::string& name,
                                                          const SubComponentConfig& config,
                                                          State state) {
  TransitionTable table = config.IsOnDemand()    ? SubComponentOnDemandTransitions()
                          : config.env_from_main ? SubComponentEnvFromMainTransitions()
                                                 : SubComponentAutoTransitions();
  return std::make_unique<ComponentFSM>(supervisor, name, table, state, config);
}

}  // namespace tovak::supervisor
