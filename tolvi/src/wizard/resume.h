// Picking the wizard up where it was left, here or in the web console.

#pragma once

#include "tolvi/src/wizard/wizard.h"

namespace tovak::tolvi::wizard::resume {

// Blocks. A part that fails does not stop the others.
StoredWizard read_stored_wizard(const Task& task, bool is_appliance);

void load_tovak_wizard_state(Wizard& wizard);

// Ends the loading screen on the first step that is not complete.
void handle_message(Wizard& wizard, const WizardStateLoaded& loaded);
// Follows the web console silently, and enters no step.
void handle_message(Wizard& wizard, const WizardStateReloaded& reloaded);

}  // namespace tovak::tolvi::wizard::resume
