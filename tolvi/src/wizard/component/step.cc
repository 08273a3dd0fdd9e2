#include "tolvi/src/wizard/component/step.h"

#include "tolvi/src/framework/focus.h"
#include "tolvi/src/framework/hit.h"
#include "tolvi/src/wizard/view.h"

namespace tovak::tolvi::wizard::component {
namespace {

using enum ComponentFocus;
using enum WizardStateField;

void select_card(Wizard& wizard, size_t index) {
  wizard.component.components.select(index);
  wizard.reset_wizard_fields({kComponent, kValidations, kConfig, kConfigData});
  wizard.save_wizard_progress();
}

void on_profile_changed(Wizard& wizard) {
  wizard.reset_wizard_fields({kValidations, kConfig, kConfigData});
  wizard.save_wizard_progress();
}

void close_confirmation(Wizard& wizard, bool confirmed) {
  wizard.component.reset_confirm_open = false;
  if (confirmed) reset_provisioning(wizard);
}

// Tab visits the cards that can be chosen and, right behind the chosen one, its control.
void move_to_tab_stop(Wizard& wizard, bool forward) {
  using Stop = RadioTabStop<ComponentFocus>;
  ComponentSelectionState& state = wizard.component;
  const size_t selected = state.components.selected;
  std::vector<ComponentFocus> controls;
  if (auto control = state.active_subcontrol()) controls.push_back(*control);
  auto stops = radio_tab_stops(state.components.items.size(), selected, controls);
  std::erase_if(stops, [&](const Stop& stop) {
    const auto* card = std::get_if<RadioGroup>(&stop);
    return card && !state.components.items[card->index].selectable;
  });

  const bool on_control = state.focus != kComponents && !controls.empty();
  const Stop current = on_control ? Stop(controls.front()) : Stop(RadioGroup{selected});
  const auto next = radio_tab_step(stops, current, forward);
  if (!next) return;
  const auto* card = std::get_if<RadioGroup>(&*next);
  state.focus = card ? kComponents : controls.front();
  if (card && card->index != selected) select_card(wizard, card->index);
}

void cancel_subcontrol(Wizard& wizard) {
  ComponentSelectionState& state = wizard.component;
  state.discard_resources();
  const ComponentFocus left = std::exchange(state.focus, kComponents);
  if (left == kTokenInput) {
    state.reset();
    wizard.update_certificates_step();
  } else if (left == kDownload) {
    if (state.downloading) handle_message(wizard, DownloadFailed{"Download cancelled"});
    state.download_progress.reset();
  } else if (state.metadata && !state.download_complete) {
    state.focus = kDownload;
  } else if (state.awaits_token()) {
    state.focus = kTokenInput;
  }
  wizard.save_wizard_progress();
}

KeyOutcome offer_to_control(ComponentSelectionState& state, Key key) {
  if (state.focus == kTokenInput) return state.token_input.handle_key(key);
  if (state.focus == kProfiles && state.profiles.current() && !state.is_profile_locked()) {
    return state.profiles.handle_key(key);
  }
  const KeyOutcome outcome = ButtonController::handle_key(key);
  const bool leaves_step = state.focus == kComponents && outcome == KeyOutcome::kCancel;
  return leaves_step ? KeyOutcome::kIgnored : outcome;
}

bool handle_key(Wizard& wizard, Key key) {
  ComponentSelectionState& state = wizard.component;
  if (state.reset_confirm_open) {
    const bool confirmed = key.is(KeyCode::kEnter);
    if (confirmed || key.is(KeyCode::kEsc) || key.is(KeyCode::kBackspace)) {
      close_confirmation(wizard, confirmed);
    }
    return true;
  }
  if (state.focus == kComponents && (key.is(KeyCode::kUp) || key.is(KeyCode::kDown))) {
    const auto neighbor = state.selectable_neighbor_index(key.is(KeyCode::kDown));
    select_card(wizard, neighbor.value_or(state.components.selected));
    return true;
  }

  switch (offer_to_control(state, key)) {
    case KeyOutcome::kIgnored:
      return false;
    case KeyOutcome::kHandled:
      state.focus == kProfiles ? on_profile_changed(wizard) : wizard.save_wizard_progress();
      break;
    case KeyOutcome::kActivate:
      wizard.can_proceed() ? wizard.go_forward() : advance_flow(wizard);
      break;
    case KeyOutcome::kFocusNext:
      move_to_tab_stop(wizard, /*forward=*/true);
      break;
    case KeyOutcome::kFocusPrev:
      move_to_tab_stop(wizard, /*forward=*/false);
      break;
    case KeyOutcome::kCancel:
      cancel_subcontrol(wizard);
      break;
  }
  return true;
}

bool click_on_page(Wizard& wizard, const Mouse& mouse) {
  ComponentSelectionState& state = wizard.component;
  const ComponentHitMap& areas = state.hit_map;
  if (clicked(mouse, areas.join_button) && state.focus == kTokenInput) {
    advance_flow(wizard);
  } else if (clicked(mouse, areas.reset_link)) {
    state.reset_confirm_open = true;
  } else if (clicked(mouse, areas.download_button)) {
    start_download(wizard);
  } else if (auto profile = clicked_index(mouse, areas.profile_rows)) {
    state.profiles.select(*profile);
    state.focus = kProfiles;
    on_profile_changed(wizard);
    check_resources(wizard);
  } else if (auto card = clicked_index(mouse, areas.component_rows)) {
    if (*card >= state.components.items.size() || !state.components.items[*card].selectable) {
      return true;
    }
    select_card(wizard, *card);
    on_component_selected(wizard);
  } else {
    return false;
  }
  return true;
}

bool handle_mouse(Wizard& wizard, const Mouse& mouse) {
  const ComponentHitMap& areas = wizard.component.hit_map;
  if (!wizard.component.reset_confirm_open) {
    return click_on_page(wizard, areas.viewport.to_page(mouse));
  }
  const bool confirmed = clicked(mouse, areas.reset_confirm);
  if (confirmed || clicked(mouse, areas.reset_cancel)) close_confirmation(wizard, confirmed);
  return true;
}

void on_enter(Wizard& wizard) {
  if (wizard.component.components.items.empty()) load_components(wizard);
}

TextInput* active_input(Wizard& wizard) {
  ComponentSelectionState& state = wizard.component;
  return state.focus == kTokenInput && !state.reset_confirm_open ? &state.token_input : nullptr;
}

KeyHints key_hints(const Wizard& wizard) {
  const ComponentSelectionState& state = wizard.component;
  const KeyHint back{"Esc", "Back"};
  if (state.reset_confirm_open) return {{"Enter", "Reset"}, {"Esc", "Cancel"}};
  switch (state.focus) {
    case kComponents:
      return {{"↑↓", "Select component"}, {"Enter", "Confirm"}, exit_hint(wizard.app)};
    case kTokenInput:
      if (state.cluster_fetching()) return {{"", "Validating..."}, back};
      if (state.provisioning_phase == ProvisioningPhase::kFetched) {
        return {{"Enter", "Continue"}, back};
      }
      return {{"Type", "Enter token"}, {"Ctrl+V", "Paste"}, {"Enter", "Validate"}, back};
    case kDownload:
      return {{"Enter", "Download"}, back};
    case kProfiles:
      return {{"←→", "Select profile"}, {"Enter", "Confirm"}, back};
    case kDone:
      return {back, exit_hint(wizard.app)};
  }
  std::unreachable();
}

}  // namespace

const Step kStep = {.on_enter = on_enter,
                    .active_input = active_input,
                    .on_edit = [](Wizard& wizard) { wizard.save_wizard_progress(); },
                    .handle_key = handle_key,
                    .handle_mouse = handle_mouse,
                    .render = render_component_step,
                    .key_hints = key_hints};

}  // namespace tovak::tolvi::wizard::component
