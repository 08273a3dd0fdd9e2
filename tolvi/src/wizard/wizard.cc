/*
 * Moves the operator through the steps and runs their hooks. Both directions turn the current step
 * into a position and end in move_to(), the one place here that changes current_step. Progress and
 * resets change the state here and go to the backend through the queue.
 */
#include "tolvi/src/wizard/wizard.h"

#include <algorithm>

#include "tolvi/src/wizard/certificates/step.h"
#include "tolvi/src/wizard/component/step.h"
#include "tolvi/src/wizard/configuration/step.h"
#include "tolvi/src/wizard/launch/step.h"
#include "tolvi/src/wizard/network/step.h"
#include "tolvi/src/wizard/progress.h"

namespace tovak::tolvi::wizard {

const Step& Wizard::step() const {
  // Indexed by the enum's value, so the order must match WizardStep.
  constexpr const Step* kSteps[] = {&network::kStep, &component::kStep, &configuration::kStep,
                                    &certificates::kStep, &launch::kStep};
  return *kSteps[std::to_underlying(current_step)];
}

void Wizard::on_step_enter() {
  if (step().on_enter) step().on_enter(*this);
}

void Wizard::go_forward() {
  if (!can_proceed()) return;
  // Values that the operator accepted without touching them have not been saved yet.
  if (current_step == WizardStep::kComponentSettings) save_wizard_progress();
  move_to(position_of(current_step) + 1);
}

void Wizard::go_back() {
  // The position is unsigned, so subtracting from 0 would wrap around.
  if (const size_t position = position_of(current_step); position > 0) move_to(position - 1);
}

void Wizard::move_to(size_t position) {
  const std::vector list = steps();
  // Forward from the last step ends here: with four steps, position 4 is refused and no hook runs.
  if (position >= list.size()) return;
  // Must run before current_step changes, since step() looks up the step that is being left.
  if (step().on_exit) step().on_exit(*this);
  current_step = list[position];
  on_step_enter();
}

void Wizard::save_wizard_progress() { queue.save(get_wizard_progress(*this)); }

void Wizard::reset_wizard_fields(std::vector<WizardStateField> fields) {
  for (WizardStateField field : fields) {
    switch (field) {
      case WizardStateField::kAll:
        // Falls through, so kAll clears the connectivity and then all that kComponent does.
        connectivity.clear();
        [[fallthrough]];
      case WizardStateField::kComponent:
        clear_component();
        break;
      case WizardStateField::kValidations:
        component.discard_resources();
        [[fallthrough]];
      case WizardStateField::kConfig:
      case WizardStateField::kConfigData:
        configuration.clear();
        break;
      case WizardStateField::kUiState:
        update_certificates_step();
        break;
    }
  }
  // The loop above has finished with the fields, so they can move into the request.
  queue.write([body = WizardStateResetRequest{std::move(fields)}](const Task& task) {
    return task.api.post(task, "/api/wizard/state/reset", body);
  });
}

}  // namespace tovak::tolvi::wizard
