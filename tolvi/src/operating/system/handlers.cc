/*
 * Turns input and loaded settings into changes of the system tab's state. Keys and clicks pass the
 * same gates in the same order: a running request drops them, an open dialog takes them, the error
 * of a failed request is dismissed by them, and only then do they reach the rows. Dialog handlers
 * change their form and return an action, and one place carries it out by closing or submitting.
 * Fetching is steered by the loading and loaded flags, which the arrival of the settings sets
 * again.
 */
#include "tolvi/src/operating/system/handlers.h"

#include "tolvi/src/framework/hit.h"
#include "tolvi/src/operating/keys.h"
#include "tolvi/src/operating/requests.h"
#include "tolvi/src/operating/system/submit.h"

namespace tovak::tolvi::operating::system {
namespace {

using term::Key;
using term::KeyCode;

// What is left to do after a dialog has had a key.
enum class Action : uint8_t { kNone, kClose, kSubmit };

Action submit_on_enter(Key key) {
  return key.is(KeyCode::kEnter) ? Action::kSubmit : Action::kNone;
}

// The keys that all dialogs share: the tab order and the two buttons at its end. None for a key
// that belongs to one of the dialog's own controls.
template <typename Focus>
std::optional<Action> common_key(Focus& focus, Key key) {
  if (auto forward = tabs_forward(key)) {
    // Relies on the layout of the focus enums: they count from zero, controls first, then Cancel,
    // with Apply last. One control and two buttons make 3 stops.
    constexpr size_t kStops = std::to_underlying(Focus::kApplyButton) + 1;
    focus = static_cast<Focus>(step_index(std::to_underlying(focus), kStops, *forward));
    return Action::kNone;
  }
  // Anything ordered before Cancel is a control, and its key goes back to the dialog. On a button
  // other keys are swallowed, so typing there changes no input.
  if (focus < Focus::kCancelButton) return std::nullopt;
  if (!activates(key)) return Action::kNone;
  return focus == Focus::kApplyButton ? Action::kSubmit : Action::kClose;
}

// Touched is set only by a key the input used. The dialogs hold back a field's error until then,
// so a form just opened shows none.
void edit(TextInput& input, bool& touched, Key key) {
  if (input.handle_key(key) == KeyOutcome::kHandled) touched = true;
}

// A key that names a side sets it whatever the current value, space flips it, and any other key
// leaves it as it is.
bool after_switch_key(bool enabled, Key key) {
  return switches_on(key).value_or(key.is(' ') ? !enabled : enabled);
}

Action confirm_key(ConfirmFocus& focus, Key key) {
  // The dereference needs ConfirmFocus to have nothing before Cancel, since common_key returns
  // none only for such values. Keys that switch buttons are passed on as Tab, so one code path
  // moves the focus.
  return *common_key(focus, switches_button(key) ? Key(KeyCode::kTab) : key);
}

Action picker_key(Picker& picker, Key key) {
  // Enter moves from the search to the list and Backspace moves back. Enter therefore reaches the
  // picker itself only while the list has the focus, where it can activate an entry and submit.
  const bool leaves = key.is(picker.list_focused ? KeyCode::kBackspace : KeyCode::kEnter);
  if (leaves || tabs_forward(key).has_value()) {
    picker.list_focused = !picker.list_focused;
    return Action::kNone;
  }
  return picker.handle_key(key) == KeyOutcome::kActivate ? Action::kSubmit : Action::kNone;
}

Action ssh_port_key(SshPortForm& form, Key key) {
  if (auto action = common_key(form.ssh_port_focus, key)) return *action;
  edit(form.ssh_port_input, form.ssh_port_touched, key);
  return submit_on_enter(key);
}

Action web_ui_key(SystemTabState& state, Key key) {
  if (auto action = common_key(state.web_ui_focus, key)) return *action;
  // The choice means restricted while the switch shows enabled, so the value is inverted on the
  // way in and out. Restricted gives a switch that is off; space turns it on, and the choice
  // becomes false.
  state.web_ui_choice = !after_switch_key(!state.web_ui_choice, key);
  return submit_on_enter(key);
}

Action snmp_key(SnmpForm& form, Key key) {
  // Comes before common_key so that the form's own move_focus takes the step, not the plain count
  // through the enum.
  if (auto forward = moves_forward(key)) {
    form.move_focus(*forward);
    return Action::kNone;
  }
  if (auto action = common_key(form.snmp_focus, key)) return *action;

  if (key.is(KeyCode::kEnter)) {
    // Enter submits from the last field, or at once when SNMP is off and the fields do not matter.
    // Elsewhere it moves on to the next control.
    if (!form.snmp_enabled || form.snmp_focus == SnmpModalFocus::kPrivPassphraseField)
      return Action::kSubmit;
    form.move_focus(true);
  } else if (TextInput* input = form.focused_input()) {
    edit(*input, form.snmp_touched, key);
  } else {
    // Reached when no text input has the focus, which leaves the switch, as common_key has dealt
    // with the buttons.
    form.snmp_enabled = after_switch_key(form.snmp_enabled, key);
  }
  return Action::kNone;
}

// Enter never submits from a field. It goes from the password to the confirmation and from there
// to Apply, where common_key turns the next Enter into the submit.
Action password_key(PasswordForm& form, Key key) {
  if (auto action = common_key(form.password_focus, key)) return *action;
  const bool confirming = form.password_focus == PasswordFocus::kConfirmation;
  if (!key.is(KeyCode::kEnter)) {
    edit(confirming ? form.confirm_input : form.password_input, form.password_touched, key);
  } else if (confirming) {
    // Enter counts as touching the form, so when the passwords cannot be submitted the reason
    // appears and the focus stays.
    form.password_touched = true;
    if (form.can_submit_password()) form.password_focus = PasswordFocus::kApplyButton;
  } else {
    form.password_focus = PasswordFocus::kConfirmation;
  }
  return Action::kNone;
}

// Needs an open dialog. Esc is taken before the dispatch, so it closes each of them, whatever has
// the focus.
Action handle_modal_key(SystemTabState& state, Key key) {
  if (key.is(KeyCode::kEsc)) return Action::kClose;
  switch (*state.modal) {
    case SystemModal::kConfirmReboot:
    case SystemModal::kConfirmShutdown:
      return confirm_key(state.confirm_focus, key);
    case SystemModal::kKeyboard:
      return picker_key(state.keyboard, key);
    case SystemModal::kTimezone:
      return picker_key(state.timezone, key);
    case SystemModal::kSshPort:
      return ssh_port_key(state.ssh_port_form, key);
    case SystemModal::kWebUi:
      return web_ui_key(state, key);
    case SystemModal::kSnmp:
      return snmp_key(state.snmp_form, key);
    case SystemModal::kPassword:
      return password_key(state.password_form, key);
  }
  // The cases above all return. A new dialog needs a case of its own, because getting here is
  // undefined behaviour.
  std::unreachable();
}

// The inputs take the focus only while SNMP is enabled; the switch can be clicked in either state.
void click_snmp_control(SnmpForm& form, SnmpModalFocus control) {
  const bool on_switch = control == SnmpModalFocus::kEnabledSwitch;
  if (on_switch) form.snmp_enabled = !form.snmp_enabled;
  if (on_switch || form.snmp_enabled) form.snmp_focus = control;
}

Action handle_modal_mouse(SystemTabState& state, const term::Mouse& mouse) {
  if (clicked(mouse, state.areas.cancel)) return Action::kClose;
  if (clicked(mouse, state.areas.apply)) return Action::kSubmit;

  // The index equals the control's enum value, because drawing stores each area at that position.
  // The casts below depend on it.
  const auto control = clicked_index(mouse, state.areas.controls);
  if (state.modal == SystemModal::kKeyboard) {
    state.keyboard.handle_mouse(mouse);
  } else if (state.modal == SystemModal::kTimezone) {
    state.timezone.handle_mouse(mouse);
  } else if (control && state.modal == SystemModal::kSshPort) {
    state.ssh_port_form.ssh_port_focus = SingleControlFocus::kControl;
  } else if (control && state.modal == SystemModal::kWebUi) {
    state.web_ui_focus = SingleControlFocus::kControl;
    state.web_ui_choice = !state.web_ui_choice;
  } else if (control && state.modal == SystemModal::kSnmp) {
    click_snmp_control(state.snmp_form, static_cast<SnmpModalFocus>(*control));
  } else if (control && state.modal == SystemModal::kPassword) {
    state.password_form.password_focus = static_cast<PasswordFocus>(*control);
  }
  return Action::kNone;
}

void perform(HandlerContext& ctx, SystemTabState& state, Action action) {
  if (action == Action::kClose) state.close_modal();
  if (action == Action::kSubmit) submit(ctx, state);
}

// Row input acts only on rows that are shown, with what vozida holds.
bool rows_shown(const SystemTabState& state) {
  return state.loaded && !state.loading && !state.error_text;
}

// The error of a failed request hides the rows. Input must not act on what nobody sees, so it only
// brings them back, with what vozida holds after the failure. False when there is no such error.
bool dismiss_error(SystemTabState& state) {
  // An error without loaded settings comes from loading and not from a change, so it is not
  // dismissed here.
  if (!state.loaded || !state.error_text) return false;
  state.error_text.reset();
  // Without this maybe_fetch would take the settings for current and return without asking.
  state.loaded = false;
  return true;
}

void activate_focused_item(SystemTabState& state) {
  // The row number is cast to the enum, so the enumerators must follow the order of the drawn row
  // buttons, whose index a click stores in the same field.
  switch (static_cast<SystemRow>(state.selected_row)) {
    case SystemRow::kReboot:
      return state.open_confirm_modal(SystemModal::kConfirmReboot);
    case SystemRow::kShutdown:
      return state.open_confirm_modal(SystemModal::kConfirmShutdown);
    case SystemRow::kKeyboardLayout:
      return state.open_keyboard_modal();
    case SystemRow::kTimezone:
      return state.open_timezone_modal();
    case SystemRow::kSshPort:
      return state.open_ssh_port_modal();
    case SystemRow::kWebUi:
      return state.open_web_ui_modal();
    case SystemRow::kSnmp:
      return state.open_snmp_modal();
    case SystemRow::kAdminPassword:
      return state.open_password_modal();
  }
}

}  // namespace

void maybe_fetch(HandlerContext& ctx, SystemTabState& state) {
  if (state.loaded || state.loading) return;
  // Set before the request goes out, so the ticks that follow do not ask again while the answer is
  // on its way.
  state.loading = true;
  state.error_text.reset();
  ctx.request<SystemConfigLoaded, SystemConfigLoadFailed>(get_os_config);
}

void apply_config_loaded(AppState& app, SystemTabState& state, const OsConfig& config) {
  state.loading = false;
  state.loaded = app.system_config_loaded = true;
  state.error_text.reset();
  state.loaded_timezone = app.timezone = config.timezone;
  state.loaded_keyboard_layout = config.keyboard.layout;
  // A port of 0 is shown as 22; 2222 stays as it is. The header gets the same number, so its
  // tunnel command and the tab agree.
  state.ssh_port = app.ssh_port = config.ssh.port == 0 ? 22 : config.ssh.port;
  state.restrict_web_ui = app.web_ui_local_only = config.firewall.restrict_web_ui;
  state.snmp = config.snmp;
}

void handle_key(HandlerContext& ctx, SystemTabState& state, Key key) {
  if (state.busy) return;
  if (state.modal) return perform(ctx, state, handle_modal_key(state, key));

  const std::optional<bool> forward = moves_forward(key);
  // Keys without a meaning for the rows stop here, so they do not dismiss an error either.
  if (!forward && !activates(key)) return;
  // The key is used up by this. The selection does not move and nothing opens until the rows are
  // back.
  if (dismiss_error(state)) return maybe_fetch(ctx, state);
  if (!rows_shown(state)) return;
  if (forward) {
    state.selected_row = step_index(state.selected_row, kSystemRows, *forward);
  } else {
    activate_focused_item(state);
  }
}

void handle_mouse(HandlerContext& ctx, SystemTabState& state, const term::Mouse& mouse) {
  if (state.busy) return;
  if (state.modal) return perform(ctx, state, handle_modal_mouse(state, mouse));

  // Other mouse events, such as movement, must not dismiss an error.
  if (!is_click(mouse)) return;
  if (dismiss_error(state)) return maybe_fetch(ctx, state);
  if (!rows_shown(state)) return;
  if (auto row = clicked_index(mouse, state.areas.row_buttons)) {
    state.selected_row = *row;
    activate_focused_item(state);
  }
}

}  // namespace tovak::tolvi::operating::system
