#include "tolvi/src/wizard/view.h"

#include "tolvi/src/wizard/handoff/handoff.h"

namespace tovak::tolvi::wizard::handoff {
namespace {

// Returns the card's inner area.
Rect render_backdrop(Buffer& frame, Rect area, KeyHints hints, const AppState& app) {
  const Rect band = hint_band(area);
  hints.push_back(exit_hint(app));
  render_hints(frame, band, hints);
  return wizard_card(frame, area.rows(0, area.height - band.height));
}

RadioOption web_ui_option(const AppState& app) {
  if (!app.web_ui_address) return {"Web UI", "Resolving address. Finish in this terminal for now."};
  if (app.web_ui_local_only) {
    return {"Web UI", "Requires an SSH TCP tunnel, then open http://localhost:8080"};
  }
  return {"Web UI (recommended)", "Open " + *app.web_ui_address};
}

std::string directions(const AppState& app) {
  if (!app.web_ui_local_only) {
    return fmt::format("Open {} in your browser to finish setup.",
                       app.web_ui_address.value_or("the Web UI"));
  }
  return fmt::format(
      "On your computer, run this command and leave it running:\n{}\n"
      "Then open http://localhost:8080 in your browser to finish setup.",
      app.web_ui_ssh_tunnel_command());
}

Line progress_line(WizardStep step, const Wizard& wizard) {
  const auto line = [step](std::string_view marker, Style marker_style, Style style) {
    return Line{{marker, marker_style}, {fmt::format("  {}", title_of(step)), style}};
  };
  const WizardStep current = wizard.resume_step();
  if (step < current) {
    return line(symbols::success_icon(), theme::success_color(), theme::text_primary());
  }
  if (step == current) {
    return line(symbols::spinner(wizard.app.spinner), theme::primary(), emph(theme::primary()));
  }
  return line(symbols::waiting(), theme::subtitle(), theme::text_muted_color());
}

}  // namespace

void render_choice(Buffer& frame, Rect area, Wizard& wizard) {
  const Rect card =
      render_backdrop(frame, area, {{"↑↓", "Choose"}, {"Enter", "Confirm"}}, wizard.app);
  const StepLayout layout = compute_step_layout(card, {.content_min = 11});
  render_step_header(frame, layout, "Finish Tovak setup",
                     wizard.app.web_ui_local_only
                         ? "Web UI access is Local Only, choose how to continue the setup process."
                         : "Web UI is now available, choose how to continue the setup process.");

  const RadioOption console{
      "Continue setup here",
      "Preferred when Web UI is not available, Text pasting may be unreliable."};
  const size_t selected = std::to_underlying(effective_choice(wizard));
  wizard.choice_option_areas =
      render_radio_group(frame, step_body(layout), {web_ui_option(wizard.app), console}, selected,
                         /*focused=*/true, selected);
}

void render_monitor(Buffer& frame, Rect area, const Wizard& wizard) {
  const Rect card = render_backdrop(frame, area, {{"T", "Continue here"}}, wizard.app);
  // The subtitle says where to go, so here it is the content that yields.
  const bool wraps = wizard.app.web_ui_local_only && card.width < 70;
  const StepLayout layout =
      compute_step_layout(card, {.subtitle_height = wraps ? 6 : 3, .content_min = 3});
  render_step_header(frame, layout, "Continue in the Web UI", directions(wizard.app));

  Lines lines = {{"Setup progress:", theme::text_primary()}, {}};
  for (WizardStep step : wizard.steps()) lines.push_back(progress_line(step, wizard));
  lines.emplace_back();
  lines.emplace_back("Press T to continue setup here.", theme::text_muted_color());
  draw_paragraph(frame, step_body(layout), lines);
}

}  // namespace tovak::tolvi::wizard::handoff
