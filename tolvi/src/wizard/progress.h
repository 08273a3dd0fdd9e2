// The wizard's state to and from the record that korvend keeps. The web console reads and writes
// the same record.

#pragma once

#include "tolvi/src/wizard/state.h"

namespace tovak::tolvi::wizard {

WizardProgress get_wizard_progress(const TovakWizardState& state);

// Passes over whatever does not read, and leaves the current step alone.
void load_wizard_progress(TovakWizardState& state, const WizardProgress& progress);

}  // namespace tovak::tolvi::wizard
