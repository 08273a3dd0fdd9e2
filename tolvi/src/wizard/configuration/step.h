// Component Settings. korvend installs what is saved, so every valid change is saved at once.

#pragma once

#include "tolvi/src/wizard/wizard.h"

namespace tovak::tolvi::wizard::configuration {

extern const Step kStep;

void handle_message(Wizard& wizard, const ConfigEvaluated& evaluated);
void handle_message(Wizard& wizard, ConfigEvaluationFailed failed);

void render_configuration_step(term::Buffer& frame, term::Rect area, Wizard& wizard);

}  // namespace tovak::tolvi::wizard::configuration
