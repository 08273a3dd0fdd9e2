// The life of each kind of component.

#pragma once

#include "backend/pkg/supervisor/fsm/component_fsm.h"

namespace tovak::supervisor {

// The main component asks for its upgrades itself.
TransitionTable MainCoordinatedTransitions();
// It is upgraded when a build is ready and the maintenance window allows.
TransitionTable MainAutomaticTransitions();

// A sub-component that runs whenever it is installed.
TransitionTable SubComponentAutoTransitions();
// One that needs an environment from the main component first, which is then stored.
TransitionTable SubComponentEnvFromMainTransitions();
// One that is installed and run only when the main component asks for it.
TransitionTable SubComponentOnDemandTransitions();

}  // namespace tovak::supervisor
