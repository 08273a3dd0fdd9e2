// What the actions share.

#pragma once

#include <string>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/supervisor/fsm/component_fsm.h"

namespace tovak::supervisor {

// The version that the configuration names; it may be empty.
std::string configuredVersion(const ComponentFSM& fsm);

// Adds "<name> v<version> <what>" to the history, or "<name> <what>" if no version is known.
void report(ComponentFSM& fsm, EventSeverity severity, std::string_view what,
            std::string details = {}, std::string code = {});

// Sends the event after the next back-off delay, which it returns in whole seconds: "60s". Nothing
// disarms it; an event that is no longer wanted finds no row.
std::string scheduleAfterBackoff(ComponentFSM& fsm, EventType event);

}  // namespace tovak::supervisor
