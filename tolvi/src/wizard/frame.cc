#include "tolvi/src/wizard/frame.h"

#include "tolvi/src/wizard/handoff/handoff.h"
#include "tolvi/src/wizard/view.h"

namespace tovak::tolvi::wizard {
namespace {

constexpr int kStepperRows = 4;
constexpr int kRowsForStepper = 32;  // In a lower area the step needs them more.
constexpr int kButtonRows = 3;

struct ForwardButton {
  std::string_view label;
  bool enabled;
};

std::optional<ForwardButton> forward_button(const Wizard& wizard) {
  if (wizard.current_step != WizardStep::kLaunch) return {{"Continue →", wizard.can_proceed()}};
  switch (wizard.launch.phase) {
    case LaunchPhase::kNotStarted:
      return {{symbols::launch_title(), wizard.launch.can_start()}};
    case LaunchPhase::kInstalling:
      return {{"Installing...", false}};
    case LaunchPhase::kFailed:
      return {{"Retry", true}};
    case LaunchPhase::kSucceeded:
      return std::nullopt;
  }
  std::unreachable();
}

void render_buttons(Buffer& frame, Rect band, Wizard& wizard) {
  band = band.inset((band.width + 50) / 100);
  if (wizard.position_of(wizard.current_step) > 0 && !wizard.launch.committed()) {
    wizard.back_button_area = Rect(band.x, band.y, 12, kButtonRows);
    render_button_ex(frame, *wizard.back_button_area, "← Back", {});
  }
  if (auto button = forward_button(wizard)) {
    const int width = std::max<int>(std::ssize(button->label), 10) + 4;
    wizard.forward_button_area = Rect(band.right() - width, band.y, width, kButtonRows);
    render_button_ex(frame, *wizard.forward_button_area, button->label,
                     {.primary = true, .disabled = !button->enabled, .accent_when_idle = true});
  }
}

void render_steps(Buffer& frame, Rect area, Wizard& wizard) {
  const Rect hints = hint_band(area);
  const Rect buttons = area.rows(area.height - 2 * hints.height - 1, hints.height + 1);
  const Rect stepper = area.rows(0, area.height >= kRowsForStepper ? kStepperRows : 0);
  const Rect body = area.rows(stepper.height, buttons.y - stepper.bottom());

  render_divider(frame, stepper);
  render_stepper(frame, stepper, wizard.steps().size(), wizard.position_of(wizard.current_step),
                 /*final_step=*/true);
  render_buttons(frame, buttons, wizard);

  const bool dialog = wizard.app.file_import.is_open || wizard.component.reset_confirm_open;
  frame.clear(hints);
  render_hints(frame, hints,
               ensure_appliance_help(wizard.step().key_hints(wizard), wizard.app.is_appliance),
               dialog ? theme::dim_bg() : theme::surface_bg());

  // Last, because its dialog may cover all the rest.
  wizard.step().render(frame, wizard_card(frame, body), wizard);
}

}  // namespace

void render_wizard(Buffer& frame, Rect area, Wizard& wizard) {
  frame.clear(area);
  frame.paint(area, on(theme::surface_bg()));
  wizard.back_button_area = wizard.forward_button_area = std::nullopt;
  wizard.fits_terminal = !too_small(frame, area);
  if (!wizard.fits_terminal) return;

  switch (wizard.handoff_view) {
    case HandoffView::kChoice:
      return handoff::render_choice(frame, area, wizard);
    case HandoffView::kMonitor:
      return handoff::render_monitor(frame, area, wizard);
    case HandoffView::kOff:
      return render_steps(frame, area, wizard);
  }
}

}  // namespace tovak::tolvi::wizard
