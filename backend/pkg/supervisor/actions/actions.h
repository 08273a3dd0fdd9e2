// What the transition tables do. See ActionFunc for the rules.

#pragma once

#include "backend/pkg/supervisor/fsm/component_fsm.h"

namespace tovak::supervisor {

using Action = std::remove_pointer_t<ActionFunc>;

// start.cc. A start that fails before there is a process is reported as that process's exit, so the
// table's own row for an exit decides on the retry.
Action actionStartProcess;
Action actionStartWithBackoff;
Action actionManualStart;
Action actionLogHealthy;

// start.cc, with the environment that the main component supplied and the store keeps.
Action actionStartWithPersistedEnv;
Action actionManualStartWithPersistedEnv;
Action actionStartWithProvidedEnv;
Action actionUpdatePersistedEnv;

// start.cc, with the environment of the last start request, which is only in memory.
Action actionOnDemandInstallOnStart;
Action actionOnDemandPostInstallReemitStart;
Action actionOnDemandStart;
Action actionOnDemandStartIdempotent;
Action actionOnDemandRestartFromMemory;
Action actionManualRestartFromMemory;

// stop.cc: stops that were asked for.
Action actionSendStopSignal;
Action actionLogExpected;
Action actionLogSuccess;
Action actionStopFromFailed;

// stop.cc: failures that stay.
Action actionKillProcess;
Action actionLogCrash;
Action actionPersistEnv;
Action actionKillAndPersistEnv;

// stop.cc: failures that are retried with back-off.
Action actionScheduleRestart;
Action actionKillAndScheduleRestart;
Action actionLogCrashAndScheduleRestart;
Action actionStartupTimeoutKillAndRetry;

// install.cc
Action actionBeginMainInstall;
Action actionBeginInstall;
Action actionScheduleRetry;
Action actionLogInstallSuccess;
Action actionLogInstallSuccessAndStart;
Action actionCreateSymlink;
Action actionEnvFromMainInstallComplete;
Action actionLogError;

// upgrade.cc. Nothing is rolled back.
Action actionBeginUpgrade;
Action actionBeginSubComponentUpgrade;
Action actionStoreVersionInfo;
Action actionRollbackAndRestart;
Action actionRollback;

}  // namespace tovak::supervisor
