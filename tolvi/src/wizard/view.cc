/*
 * Computes the areas that the wizard's screens divide among themselves and draws their common
 * parts. Sizes depend on the room there is: small terminals lose margins, gaps and the second hint
 * row first.
 */
#include "tolvi/src/wizard/view.h"

#include "base/text/text.h"

namespace tovak::tolvi::wizard {

Rect hint_band(Rect area) { return area.rows(area.height - (area.height < 15 ? 1 : 2)); }

KeyHint exit_hint(const AppState& app) {
  return {"Ctrl+C", app.is_appliance ? "Exit tolvi" : "Quit"};
}

void render_hints(Buffer& frame, Rect band, const KeyHints& hints, Color background) {
  // The split needs both a second row and hints that are too wide for one.
  if (band.height < 2 || hint_line(hints, {}).width() <= band.width) {
    return render_help_bar_styled(frame, band, hints, on(background));
  }
  // Rounds down, so of five hints two go on the first row and three on the second.
  const auto middle = hints.begin() + std::ssize(hints) / 2;
  render_help_bar_styled(frame, band.row(0), KeyHints(hints.begin(), middle), on(background));
  render_help_bar_styled(frame, band.row(1), KeyHints(middle, hints.end()), on(background));
}

Rect wizard_card(Buffer& frame, Rect area) {
  if (area.width >= 100) area = area.inset(area.width * 5 / 100);
  if (area.height >= 34) area = area.rows(2, area.height - 3);
  return render_box(frame, area, theme::border(), theme::card_style());
}

Rect step_body(const StepLayout& layout) {
  return layout.content.inset(2).rows(gap_rows(layout.content));
}

Rect take_bottom(Rect& area, int rows) {
  const Rect bottom = area.rows(area.height - rows);
  // Subtracts the height of the part that was cut, so the two areas stay in step.
  area.height -= bottom.height;
  return bottom;
}

void render_spinner(Buffer& frame, Rect area, std::string_view label, SpinnerState spinner) {
  draw_line(frame, area,
            {{symbols::spinner(spinner), emph(theme::info_color())}, {label, theme::subtitle()}});
}

int alert_height(AlertKind kind, std::string_view message, int width) {
  const std::string line =
      fmt::format("{} {}", alert_icon(kind), text::ReplaceAll(message, "\n", " "));
  // Four columns are not available to the text. The lower bound of 1 keeps a very narrow area from
  // giving a zero or negative width.
  const int rows = wrapped_height(line, std::max(width - 4, 1));
  // From three rows on, an alert keeps a blank row above and below its text.
  return rows + (rows < 3 ? 2 : 4);
}

std::string masked(std::string_view secret) {
  // Counts characters, not bytes, so a two-byte UTF-8 letter gives one glyph.
  return text::Repeat(symbols::mask(), text::RuneCount(secret));
}

}  // namespace tovak::tolvi::wizard
