#include "tolvi/src/os_setup/view.h"

#include "tolvi/src/ui/kit/step_layout.h"

namespace tovak::tolvi::ui {
namespace {

using os_setup::OsSetupState;
using os_setup::OsSetupStep;

// The heights from which the tallest step still fits beside each ornament.
constexpr int kHeightForMargins = 42;
constexpr int kHeightForStepper = 32;
constexpr int kHeightForBorder = 26;
constexpr int kHeightForFullBands = 15;

KeyHints step_hints(OsSetupStep step) {
  const KeyHint next{"Tab", "Next field"}, previous{"Shift+Tab", "Prev field"};
  const KeyHint forward{"Enter", "Continue"};
  switch (step) {
    case OsSetupStep::kLocalization:
    case OsSetupStep::kKeyboard:
      return {{"Tab", "Switch focus"}, {"↑/↓", "Navigate"}, forward};
    case OsSetupStep::kNetwork:
      return {{"↑/↓", "Select interface"}, {"Enter", "Test & Continue"}};
    case OsSetupStep::kNetworkConfig:
      return {next, previous, forward};
    case OsSetupStep::kIdentity:
      return {next, previous, {"F2", "Show/Hide password"}, forward};
    case OsSetupStep::kReview:
      return {{"Enter", "Apply Configuration"}};
  }
  std::unreachable();
}

// What does not fit on the first row goes to the second.
void render_help(Buffer& frame, Rect area, OsSetupStep step, bool is_appliance) {
  KeyHints hints = step_hints(step);
  hints.push_back({"Esc", "Back"});
  hints.push_back({"Ctrl+C", is_appliance ? "Exit tolvi" : "Quit"});
  KeyHints overflow;
  while (hints.size() > 1 && hint_line(hints, {}).width() > area.width) {
    overflow.insert(overflow.begin(), hints.back());
    hints.pop_back();
  }
  render_help_bar_styled(frame, area.row(0), hints);
  render_help_bar_styled(frame, area.row(1), overflow);
}

void render_buttons(Buffer& frame, Rect band, OsSetupState& state) {
  // A button's label needs all three rows; in a lower band it loses its top border instead.
  const auto place = [&](Rect columns, std::string_view label, ButtonLook look) {
    render_button_ex(frame, {columns.x, band.bottom() - 3, columns.width, 3}, label, look);
    return columns;
  };
  band = band.inset(band.width / 100);
  if (state.current_step != OsSetupStep::kLocalization) {
    state.back_button_area = place(band.columns(0, 12), "← Back", {});
  }

  const bool review = state.current_step == OsSetupStep::kReview;
  const bool enabled = state.can_proceed();
  if (!review && !enabled) return;
  const std::string_view label = review ? "Apply Configuration" : "Continue →";
  const Rect button = place(band.columns(band.width - static_cast<int>(label.size()) - 4), label,
                            {.primary = true, .disabled = !enabled, .accent_when_idle = true});
  if (enabled) state.continue_button_area = button;
}

// Returns the inner area.
Rect render_card(Buffer& frame, Rect content, int screen_height) {
  if (screen_height < kHeightForBorder) {
    frame.clear(content);
    frame.paint(content, theme::card_style());
    return content;
  }
  if (screen_height >= kHeightForMargins) content = content.rows(2, content.height - 3);
  if (content.width >= 100) content = content.inset(content.width / 20);
  return render_box(frame, content, theme::border(), theme::card_style());
}

}  // namespace

void render_os_setup(Buffer& frame, Rect area, OsSetupState& state, const AppState& app) {
  state.back_button_area = state.continue_button_area = std::nullopt;
  state.localization.drawn = state.keyboard.drawn = {};
  state.network_iface.drawn = {};
  state.ipv4.drawn = {};
  state.identity.drawn = {};

  frame.clear(area);
  frame.paint(area, on(theme::surface_bg()));
  if (too_small(frame, area)) return;

  const bool low = area.height < kHeightForFullBands;
  const auto [stepper, content, buttons, help] =
      split_rows(area, {Length(area.height >= kHeightForStepper ? 4 : 0), Min(3),
                        Length(low ? 2 : 3), Length(low ? 1 : 2)});
  render_divider(frame, stepper);
  render_stepper(frame, stepper, os_setup::kStepCount, std::to_underlying(state.current_step),
                 false);
  render_buttons(frame, buttons, state);
  render_help(frame, help, state.current_step, app.is_appliance);
  render_os_setup_step(frame, render_card(frame, content, area.height), state, app.spinner);
}

}  // namespace tovak::tolvi::ui
