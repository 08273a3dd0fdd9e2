/*
 * Draws the system tab's dialogs over the dimmed dashboard. Each one computes whether it can be
 * applied, has the card and its two buttons drawn, and fills the area returned above them with its
 * controls. Drawing also writes to the state: the areas of buttons and controls are stored for the
 * mouse handler to test clicks against. Errors, focus and values are read from the forms that the
 * key handler edits.
 */
#include "tolvi/src/operating/system/view.h"
#include "tolvi/src/ui/kit/kit.h"

namespace tovak::tolvi::operating::system {
namespace {

using namespace ui;

constexpr int kInputHeight = 3;
constexpr int kButtonHeight = 3;
constexpr int kButtonWidth = 14;

// Draws one of the dialogs: a card with controls over a row of two buttons.
class Dialog {
 public:
  Dialog(Buffer& frame, const AppState& app, SystemTabState& state)
      : frame_(frame), app_(app), state_(state) {}

  void render();

 private:
  void render_confirm_modal(std::string_view title, std::string_view question);
  void render_keyboard_modal();
  void render_timezone_modal();
  void render_ssh_port_modal();
  void render_web_ui_modal();
  void render_snmp_modal();
  void render_snmp_inputs(Rect area);
  void render_password_modal();

  // The focus is none while a control has it. The pickers leave it that way, since their keys move
  // only between search and list.
  struct Buttons {
    bool can_apply;
    std::optional<ConfirmFocus> focus = std::nullopt;
    std::string_view apply_label = "Apply";
  };
  // Returns the area above the buttons.
  Rect render_card(std::string_view title, int content_height, const Buttons& buttons);
  void render_switch(Rect row, bool enabled, bool focused);
  // Stores the area under the control's enum value, which the mouse handler casts back to a focus.
  // It takes any of the dialogs' focus enums for that reason.
  void render_input(Rect area, auto control, std::string_view label, const TextInput& input,
                    const InputLook& look) {
    area = area.rows(0, kInputHeight);
    render_textarea_input_ex(frame_, area, label, input.area, look);
    state_.areas.controls[std::to_underlying(control)] = area;
  }

  Buffer& frame_;
  const AppState& app_;
  SystemTabState& state_;
};

// Each dialog has its own focus enum; this reduces it to the two buttons, so that the card needs
// to know only one type.
template <typename Focus>
std::optional<ConfirmFocus> focused_button(Focus focus) {
  if (focus == Focus::kCancelButton) return ConfirmFocus::kCancelButton;
  if (focus == Focus::kApplyButton) return ConfirmFocus::kApplyButton;
  return std::nullopt;
}

// Hides an error only from view. The Apply button goes by the error itself and stays disabled in
// an untouched form with an invalid value.
std::optional<std::string> shown(FieldError error, bool touched) {
  if (!error || !touched) return std::nullopt;
  return std::string(*error);
}

// Leaves a blank row between a picker and the buttons.
Rect without_last_row(Rect area) { return area.rows(0, area.height - 1); }

// The content height includes the 3 rows of buttons, so a dialog that asks for 9 gets 6 for its
// controls, or fewer when the terminal is too low for the card.
Rect Dialog::render_card(std::string_view title, int content_height, const Buttons& buttons) {
  const Rect content = render_modal_card(frame_, title, content_height);
  const Rect row = content.rows(content.height - kButtonHeight);
  // Two buttons of 14 with a gap of 2 take 30 columns: Cancel has 0 to 13 and Apply 16 to 29.
  const Rect pair = row.centered(2 * kButtonWidth + 2, kButtonHeight);
  state_.areas.cancel = pair.columns(0, kButtonWidth);
  state_.areas.apply = pair.columns(kButtonWidth + 2);
  render_button_ex(frame_, state_.areas.cancel, "Cancel",
                   {.focused = buttons.focus == ConfirmFocus::kCancelButton});
  render_button_ex(frame_, state_.areas.apply, buttons.apply_label,
                   {.primary = true,
                    .disabled = state_.busy || !buttons.can_apply,
                    .focused = buttons.focus == ConfirmFocus::kApplyButton});

  // The panel shows a failure too, but just where the card covers it.
  if (state_.error_text && !state_.busy && !row.empty()) {
    // Uses the row just below the content, so no dialog has to reserve space for a failure.
    draw_line(frame_, {row.x, row.bottom(), row.width, 1}, error_line(*state_.error_text),
              Align::kCenter);
  }
  return content.rows(0, content.height - row.height);
}

// A switch is the first control of its dialog.
void Dialog::render_switch(Rect row, bool enabled, bool focused) {
  constexpr int kBoxWidth = 12;
  const Rect pair = row.row(0).centered(2 * kBoxWidth + 2, 1);
  render_checkbox(frame_, pair.columns(0, kBoxWidth), "Enabled", enabled, focused);
  render_checkbox(frame_, pair.columns(kBoxWidth + 2), "Disabled", !enabled, focused);
  // Both boxes form one area, because a click on either flips the switch. It goes to the front
  // since the switch has enum value 0.
  state_.areas.controls.front() = pair;
}

void Dialog::render_confirm_modal(std::string_view title, std::string_view question) {
  const Rect body = render_card(title, 8, {true, state_.confirm_focus, "Confirm"});
  // On a narrow card the question takes the gap for a second line.
  const bool wraps = text_width(question) > body.width - 4;
  render_alert_with_title(frame_, body.rows(0, wraps ? 5 : 4), AlertKind::kWarning, "Warning",
                          question);
}

void Dialog::render_keyboard_modal() {
  KeyboardState& picker = state_.keyboard;
  // Apply needs an entry to choose, so a search that matches nothing disables it.
  const Rect body = render_card("Change Keyboard Layout", 18, {!picker.list.items.empty()});
  render_keyboard_picker(frame_, without_last_row(body), picker);
}

void Dialog::render_timezone_modal() {
  LocalizationState& picker = state_.timezone;
  const Rect body = render_card("Change Timezone", 18, {!picker.list.items.empty()});
  // Reset before the size check, so that a body too small to draw in does not keep what an earlier
  // frame recorded.
  picker.drawn = {};
  if (body.width < 10 || body.height + kButtonHeight < 8) return;
  render_picker(frame_, without_last_row(body), picker, "Search Timezone", "America/New_York", true,
                1);
}

void Dialog::render_ssh_port_modal() {
  const SshPortForm& form = state_.ssh_port_form;
  // Computed once for both uses: it disables Apply right away but appears at the field only after
  // the form was touched.
  const FieldError error = form.ssh_port_field_error();
  const Rect body =
      render_card("Change SSH Port", 9, {!error, focused_button(form.ssh_port_focus)});
  render_input(body, SingleControlFocus::kControl, "Listening Port", form.ssh_port_input,
               {.placeholder = "22",
                .focused = form.ssh_port_focus == SingleControlFocus::kControl,
                .error = shown(error, form.ssh_port_touched)});
  draw_wrapped(frame_, body.rows(kInputHeight), "Range 1-65535. Takes effect immediately on apply.",
               theme::subtitle());
}

void Dialog::render_web_ui_modal() {
  const bool restricted = state_.web_ui_choice;
  Rect body =
      render_card("Change Web UI Access", 9,
                  {restricted != state_.restrict_web_ui, focused_button(state_.web_ui_focus)});
  if (body.width >= 60) body = body.rows(1);  // A narrower card needs the row for the command.
  // The switch shows whether access is enabled, the opposite of the restricted flag.
  render_switch(body, !restricted, state_.web_ui_focus == SingleControlFocus::kControl);
  const std::string note = restricted
                               ? "Requires an SSH TCP tunnel, then open http://localhost:8080:\n" +
                                     app_.web_ui_ssh_tunnel_command()
                               : std::string(kWebUiExposed);
  draw_wrapped(frame_, body.rows(2), note, theme::subtitle(), Align::kCenter);
}

void Dialog::render_snmp_modal() {
  const SnmpForm& form = state_.snmp_form;
  const Rect body = render_card(
      "Change SNMP", 19,
      {form.can_submit_snmp() && form.snmp_has_changes(), focused_button(form.snmp_focus)});
  // At full height the body has 19 - 3 = 16 rows. Switch, note and two gaps take 4, which leaves
  // 12 for four inputs of 3 rows each. With 15 or 14 rows the gaps are dropped and all four still
  // fit; with 13 one has to scroll out.
  const int gap = body.height >= 16 ? 1 : 0;
  auto [toggle, above, inputs, note, below] =
      split_rows(body, {Length(1), Length(gap), Min(0), Length(1), Length(gap)});
  render_switch(toggle, form.snmp_enabled, form.snmp_focus == SnmpModalFocus::kEnabledSwitch);
  render_snmp_inputs(inputs);
  draw_line(frame_, note,
            {form.snmp_enabled ? "Read-only. Only the listed sources can reach UDP 161."
                               : "The SNMP agent is stopped and UDP 161 is closed.",
             theme::subtitle()});
}

// On a terminal too low for all four, the inputs scroll with the focus.
void Dialog::render_snmp_inputs(Rect area) {
  using enum SnmpModalFocus;
  // Refers to the form's inputs without copying them, so it must not outlive the drawing call.
  struct Field {
    SnmpModalFocus control;
    std::string_view label;
    const TextInput& input;
    std::string_view placeholder;
    FieldError error;
  };
  const SnmpForm& form = state_.snmp_form;
  // When the form does not require passphrases, blank fields are allowed, and the placeholder says
  // what they mean.
  const std::string_view keep =
      form.snmp_passphrases_required() ? "" : "leave blank to keep current";
  // The order must follow the enum, because the focus is turned into an index into this array.
  const Field fields[] = {
      {kSourcesField, "Allowed NMS sources", form.snmp_sources_input, "10.0.0.5, 10.1.0.0/24",
       form.snmp_sources_error()},
      {kUsernameField, "Username", form.snmp_username_input, "nms", form.snmp_username_error()},
      {kAuthPassphraseField, "Auth passphrase (SHA-256)", form.snmp_auth_input, keep,
       form.snmp_auth_error()},
      {kPrivPassphraseField, "Privacy passphrase (AES-128)", form.snmp_priv_input, keep,
       form.snmp_priv_error()},
  };
  // The switch and the buttons have no entry in the array, so the clamp maps them to the nearest
  // input: the first for the switch, the last for the buttons.
  const size_t focused =
      std::to_underlying(std::clamp(form.snmp_focus, kSourcesField, kPrivPassphraseField));
  // Subtracting 1 skips the switch, which holds value 0 in the enum. With 7 rows left, 7 / 3 = 2
  // inputs are visible and the scroll is worked out for those.
  const size_t first = centered_scroll(focused - 1, std::size(fields), area.height / kInputHeight);
  for (const Field& field : std::span(fields).subspan(first)) {
    // An input is drawn whole or not at all; one or two leftover rows stay empty.
    if (area.height < kInputHeight) return;
    render_input(area, field.control, field.label, field.input,
                 {.placeholder = field.placeholder,
                  .focused = form.snmp_focus == field.control,
                  .masked = field.control >= kAuthPassphraseField,
                  .error = shown(field.error, form.snmp_touched)});
    area = area.rows(kInputHeight);
  }
}

void Dialog::render_password_modal() {
  using enum PasswordFocus;
  const PasswordForm& form = state_.password_form;
  const Rect body = render_card("Change Admin Password", 12,
                                {form.can_submit_password(), focused_button(form.password_focus)});
  render_input(body, kPassword, "New Password", form.password_input,
               {.focused = form.password_focus == kPassword,
                .masked = true,
                .error = shown(form.password_field_error(), form.password_touched)});
  // The extra row separates the inputs. Of the 12 - 3 = 9 rows above the buttons, the first input
  // takes 0 to 2 and this one 4 to 6.
  render_input(body.rows(kInputHeight + 1), kConfirmation, "Confirm Password", form.confirm_input,
               {.focused = form.password_focus == kConfirmation,
                .masked = true,
                .error = shown(form.confirm_field_error(), form.password_touched)});
}

void Dialog::render() {
  // Needs an open dialog, which modal_overlay checks before it gets here.
  switch (*state_.modal) {
    case SystemModal::kConfirmReboot:
      return render_confirm_modal("Confirm Reboot",
                                  "Are you sure you want to reboot the appliance?");
    case SystemModal::kConfirmShutdown:
      return render_confirm_modal("Confirm Shutdown",
                                  "Are you sure you want to shut down the appliance?");
    case SystemModal::kKeyboard:
      return render_keyboard_modal();
    case SystemModal::kTimezone:
      return render_timezone_modal();
    case SystemModal::kSshPort:
      return render_ssh_port_modal();
    case SystemModal::kWebUi:
      return render_web_ui_modal();
    case SystemModal::kSnmp:
      return render_snmp_modal();
    case SystemModal::kPassword:
      return render_password_modal();
  }
}

}  // namespace

void modal_overlay(Buffer& frame, const AppState& app, OperatingState& dashboard) {
  if (!dashboard.system.modal) return;
  // The order matters: dimming covers the whole frame, the title bands are then painted again at
  // full strength, and the card goes on top. With the bands last they could cut through the card.
  render_modal_dim(frame);
  render_preserved_panel_headers(frame, dashboard.preserved_panel_headers);
  Dialog(frame, app, dashboard.system).render();
}

}  // namespace tovak::tolvi::operating::system
