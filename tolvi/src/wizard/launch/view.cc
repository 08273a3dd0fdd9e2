#include "tolvi/src/wizard/view.h"

#include "base/text/text.h"
#include "tolvi/src/wizard/launch/step.h"

namespace tovak::tolvi::wizard::launch {
namespace {

constexpr int kMaxWidth = 72;
constexpr int kStatusRows = 6;

// "OVIX v1.2.3"
std::string product(const ComponentSelectionState& choice) {
  return fmt::format("{} v{}",
                     choice.components.current() ? text::ToUpper(choice.key()) : "Component",
                     choice.metadata ? choice.metadata->version : "...");
}

std::string subtitle(LaunchPhase phase, std::string_view product) {
  if (phase == LaunchPhase::kNotStarted) {
    return "Review your configuration and launch the installation.";
  }
  if (phase == LaunchPhase::kSucceeded) return fmt::format("{} is ready to use.", product);
  return fmt::format("Installing {}", product);
}

std::string shown_value(const LaunchSummaryItem& item, bool revealed) {
  if (is_password(item) && !revealed) return text::Repeat(symbols::mask(), 8);
  return item.value.empty() ? std::string(symbols::missing_value()) : item.value;
}

// The rules between the items, and the blank row on top, yield to the items.
void render_summary_section(Buffer& frame, Rect area, std::string_view title,
                            const LaunchState& state) {
  const std::vector<LaunchSummaryItem>& items = state.summary->items;
  const int count = std::ssize(items);
  const bool ruled = area.height >= 2 * count + 3;
  if (ruled) area = area.rows(1);
  if (area.height < 4) return;

  draw_line(frame, area, {title, theme::subtitle()});
  const int rows = ruled ? std::max(2 * count - 1, 0) : count;
  Rect rest = render_box(frame, area.rows(1, rows + 2), theme::border(), theme::card_style());
  rest = rest.inset(1);
  for (const LaunchSummaryItem& item : items) {
    const Rect label =
        draw_line(frame, rest.columns(0, rest.width / 2), {item.label, theme::subtitle()});
    draw_line(frame, rest.columns(label.width + 1),
              {shown_value(item, state.passwords_revealed), theme::text_primary()}, Align::kRight);
    if (ruled) render_divider(frame, rest.row(1));
    rest = rest.rows(ruled ? 2 : 1);
  }
}

void render_review(Buffer& frame, Rect area, const LaunchState& state, SpinnerState spinner) {
  if (state.summary_loading) {
    render_spinner(frame, area.inset(2).row(2), " Loading configuration summary...", spinner);
  } else if (state.summary_error) {
    render_alert(frame, area, AlertKind::kError, *state.summary_error);
  } else if (state.summary) {
    const std::string& description = state.summary->description;
    const int rows = std::clamp(wrapped_height(description, area.width - 4), 1, 6) + 2;
    const Rect inner = render_box(frame, area.rows(0, rows), theme::primary(),
                                  theme::text_primary().on(theme::hero_block_bg()));
    draw_wrapped(frame, inner.inset(1), description, theme::heading());
    render_summary_section(frame, area.rows(rows), "Configuration summary", state);
  }
}

// Returns the row for the card's second line.
Rect render_status_card(Buffer& frame, Rect area, Color accent, uint32_t tint,
                        std::string_view headline) {
  const Rect inner =
      render_box(frame, area.rows(0, kStatusRows), accent, on(by_mode(rgb(tint), kGray, kDarkGray)))
          .inset(1);
  draw_line(frame, inner, {headline, emph(accent)});
  return inner.row(2);
}

void render_success(Buffer& frame, Rect area, std::string_view product, const LaunchState& state) {
  draw_line(
      frame,
      render_status_card(frame, area, theme::success_color(), 0xecfdf5, " ✓ Installation Complete"),
      {fmt::format("{} is running.", product), by_mode(rgb(0x2e7d32), kLightGreen, kGreen)});
  if (state.summary) {
    render_summary_section(frame, area.rows(kStatusRows), "Installed configuration", state);
  }
}

void render_failure(Buffer& frame, Rect area, const LaunchState& state) {
  constexpr std::string_view kTitle = "Installation Failed";
  std::string reason = state.error.value_or("");
  if (reason.empty()) reason = "An unexpected error occurred.";
  const int rows =
      alert_with_title_height_needed(symbols::error_icon(), kTitle, reason, area.width);
  render_alert_with_title(frame, area.rows(0, rows), AlertKind::kError, kTitle, reason);
}

}  // namespace

void render_launch_step(Buffer& frame, Rect area, Wizard& wizard) {
  const LaunchState& state = wizard.launch;
  const std::string name = product(wizard.component);
  const StepLayout layout = compute_step_layout(area, {.subtitle_height = 2, .content_min = 14});
  render_step_header(frame, layout, "Launch Installation", subtitle(state.phase, name),
                     emph(theme::info_color()));

  Rect body = step_body(layout);
  body = body.centered(std::min(body.width, kMaxWidth), body.height);
  switch (state.phase) {
    case LaunchPhase::kNotStarted:
      return render_review(frame, body, state, wizard.app.spinner);
    case LaunchPhase::kInstalling:
      return render_spinner(
          frame,
          render_status_card(frame, body, theme::info_color(), 0xdbeafe, " ℹ Installing " + name),
          " " + state.message, wizard.app.spinner);
    case LaunchPhase::kSucceeded:
      return render_success(frame, body, name, state);
    case LaunchPhase::kFailed:
      return render_failure(frame, body, state);
  }
}

}  // namespace tovak::tolvi::wizard::launch
