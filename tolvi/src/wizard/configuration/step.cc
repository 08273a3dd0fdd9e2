#include "tolvi/src/wizard/configuration/step.h"

#include "tolvi/src/framework/hit.h"

namespace tovak::tolvi::wizard::configuration {
namespace {

using term::Key;
using term::KeyCode;

void evaluate_configuration(Wizard& wizard) {
  const ComponentSelectionState& choice = wizard.component;
  json::Value body = {{"component", choice.key()},
                      {"installationMode", choice.mode_name().value_or("")},
                      {"profile", choice.profile_name().value_or("")}};
  wizard.configuration.loading.start(wizard.queue.then([body = std::move(body)](const Task& task) {
    auto reply = task.api.post<ConfigEvaluationResponse>(task, "/api/configuration/evaluate", body);
    if (!reply) return task.post(ConfigEvaluationFailed{user_message(reply.error())});
    task.post(ConfigEvaluated{*std::move(reply)});
  }));
}

void on_enter(Wizard& wizard) {
  ConfigurationState& form = wizard.configuration;
  form.error.reset();
  form.scroll_offset = 0;
  if (!wizard.component.components.current()) {
    form.error = "No component selected. Go back and select a component.";
  } else if (form.categories.empty()) {
    evaluate_configuration(wizard);
  }
}

void on_edit(Wizard& wizard) {
  wizard.configuration.validate_all();
  if (wizard.configuration.all_valid) wizard.save_wizard_progress();
}

FieldState* editable_field(Wizard& wizard) {
  FieldState* field = wizard.configuration.current_field();
  return field && field->editable() ? field : nullptr;
}

TextInput* active_input(Wizard& wizard) {
  FieldState* field = editable_field(wizard);
  return field && field->text_input ? &*field->text_input : nullptr;
}

void toggle(Wizard& wizard) {
  wizard.configuration.toggle_current();
  const FieldState* field = editable_field(wizard);
  if (field && field->type == ParamType::kBool) on_edit(wizard);
}

bool step_option(Wizard& wizard, bool forward) {
  FieldState* field = editable_field(wizard);
  if (!field || !field->select) return false;
  field->select->step(forward);
  on_edit(wizard);
  return true;
}

bool move_focus(ConfigurationState& form, Key key) {
  const bool arrow = key.is(KeyCode::kUp) || key.is(KeyCode::kDown);
  const bool tab = key.is(KeyCode::kTab) || key.is(KeyCode::kBackTab);
  if (arrow || tab) form.move_focus(key.is(KeyCode::kDown) || key.is(KeyCode::kTab), /*wrap=*/tab);
  return arrow || tab;
}

bool handle_key(Wizard& wizard, Key key) {
  ConfigurationState& form = wizard.configuration;
  if (move_focus(form, key)) return true;
  if (TextInput* input = active_input(wizard)) {
    if (input->handle_key(key) != KeyOutcome::kHandled) return false;
    on_edit(wizard);
    return true;
  }
  if (key.is(KeyCode::kLeft) || key.is(KeyCode::kRight)) {
    return step_option(wizard, key.is(KeyCode::kRight));
  }
  const bool fixed = form.current_field() && !editable_field(wizard);
  const bool enter_toggles = !fixed && form.has_field_to_submit_from();
  if (!key.is(' ') && !(key.is(KeyCode::kEnter) && enter_toggles)) return false;
  toggle(wizard);
  return true;
}

bool handle_mouse(Wizard& wizard, const term::Mouse& mouse) {
  ConfigurationState& form = wizard.configuration;
  if (const auto forward = scrolls_forward(mouse)) {
    form.move_focus(*forward, /*wrap=*/false);
    return true;
  }
  const auto row = clicked_index(mouse, form.row_areas, form.scroll_offset);
  // The first row is a plain title: closed, it would show no sign of how to open it again.
  if (!row || *row == 0) return false;
  form.focused_row = *row;
  if (!step_option(wizard, /*forward=*/true)) toggle(wizard);
  return true;
}

std::vector<term::KeyHint> key_hints(const Wizard&) {
  return {{"↑↓", "Navigate"},
          {"←→", "Change option"},
          {"Enter/Space", "Toggle / Edit"},
          {"Esc", "Back"}};
}

}  // namespace

const Step kStep = {.on_enter = on_enter,
                    .on_exit = [](Wizard& wizard) { wizard.configuration.loading.end(); },
                    .active_input = active_input,
                    .on_edit = on_edit,
                    .handle_key = handle_key,
                    .handle_mouse = handle_mouse,
                    .render = render_configuration_step,
                    .key_hints = key_hints};

void handle_message(Wizard& wizard, const ConfigEvaluated& evaluated) {
  ConfigurationState& form = wizard.configuration;
  form.loading.end();
  form.load_from_evaluation(evaluated.evaluation);
  const ProvisioningData* plan = wizard.component.current_provisioning();
  if (wizard.component.mode_name() == kProvisionedMode && !form.has_inherited && plan &&
      plan->configs) {
    form.apply_inherited_from_provisioning(*plan->configs);
  }
  form.validate_all();
}

void handle_message(Wizard& wizard, ConfigEvaluationFailed failed) {
  wizard.configuration.loading.end();
  wizard.configuration.error = std::move(failed.error);
}

}  // namespace tovak::tolvi::wizard::configuration
