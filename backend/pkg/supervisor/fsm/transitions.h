// The life of each kind of component.

#pragma once

#include <memory>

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

// A machine with the table that its configuration calls for. It is not yet running.
std::unique_ptr<ComponentFSM> NewMainComponentFSM(Supervisor& supervisor,
                                                  const MainComponentConfig& config, State state);
std::unique_ptr<ComponentFSM> NewSubComponentFSMWithState(Supervisor& supervisor,
                                                          const std::string& name,
                                                          const SubComponentConfig& config,
                                                          State state);

}  // namespace tovak::supervisor
