// The drawing of the OS setup. It changes nothing in the state but the areas for the mouse.

#pragma once

#include "tolvi/src/os_setup/state.h"
#include "tolvi/src/ui/kit/kit.h"

namespace tovak::tolvi::ui {

// The stepper, the current step's card, the buttons and the key hints.
void render_os_setup(Buffer& frame, Rect area, os_setup::OsSetupState& state, const AppState& app);

// The inside of the card.
void render_os_setup_step(Buffer& frame, Rect area, os_setup::OsSetupState& state,
                          SpinnerState spinner);

}  // namespace tovak::tolvi::ui
