// On an appliance the wizard first offers to finish the setup in the web console, and then follows
// the progress made there.

#pragma once

#include "tolvi/src/wizard/wizard.h"

namespace tovak::tolvi::wizard::handoff {

// Opens the choice on an appliance, and the steps elsewhere.
void offer(Wizard& wizard);
HandoffChoice effective_choice(const Wizard& wizard);

void on_tick(Wizard& wizard);
void handle_key(Wizard& wizard, term::Key key);
void handle_mouse(Wizard& wizard, const term::Mouse& mouse);

void render_choice(term::Buffer& frame, term::Rect area, Wizard& wizard);
void render_monitor(term::Buffer& frame, term::Rect area, const Wizard& wizard);

}  // namespace tovak::tolvi::wizard::handoff
