#pragma once

#include "tolvi/src/wizard/wizard.h"

namespace tovak::tolvi::wizard {

// The stepper, the current step on its card, the buttons and the key hints; or a hand-off screen.
void render_wizard(term::Buffer& frame, term::Rect area, Wizard& wizard);

}  // namespace tovak::tolvi::wizard
