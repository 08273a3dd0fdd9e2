/*
 * Draws boxes, alerts, dialogs, buttons, progress and headers straight into the frame, taking
 * colours from the theme and glyphs from the symbols at the moment of the call. Most bordered
 * widgets go through render_box and place their text in the inner area it returns. Functions that
 * return a Rect tell the caller where to draw next, so the container has to be drawn before its
 * content. No state is shared between calls; sizes are worked out from the area each time.
 */
#include "tolvi/src/ui/kit/widgets.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text/text.h"
#include "tolvi/src/ui/kit/symbols.h"

namespace tovak::tolvi::ui {
namespace {

// The rows at the top of the frame that render_modal_dim leaves untinted.
constexpr int kHeaderRows = 3;
constexpr int kMinWidth = 10;

// The icon views a string literal, so alert_icon can return it after the look itself is gone.
struct AlertLook {
  Color accent;
  std::string_view icon;
  Color background;
};

// The rows stand in the order of AlertKind, whose value is the index: kWarning is 2 and takes the
// third row. A new kind needs its row at the same position. The table is built on each call
// because its colours and icons depend on the terminal mode.
AlertLook look_of(AlertKind kind) {
  const AlertLook looks[] = {
      {theme::success_color(), symbols::success_icon(), {}},
      {theme::info_color(), symbols::info_icon(), {}},
      {theme::warning_color(), symbols::warning_icon(), theme::card_bg()},
      {theme::error_color(), symbols::error_icon(), theme::error_bg()},
  };
  return looks[std::to_underlying(kind)];
}

// A message runs on as one paragraph; its line breaks still keep the words apart.
Span message_span(std::string_view message) {
  return {text::ReplaceAll(message, "\n", " "), theme::text_primary()};
}

// Wraps greedily as a paragraph would, counting code points and not columns. With width 4, "ab
// cde" needs 2 + 1 + 3 = 6, so "cde" opens a second row. Empty text still counts as one row. The
// width must be above zero, as it is a divisor.
int estimate_rows(std::string_view text, int width) {
  int rows = 1;
  int used = 0;
  for (std::string_view word : text::Fields(text)) {
    const int length = static_cast<int>(text::RuneCount(word));
    const int gap = used > 0 ? 1 : 0;
    if (length > width) {
      // A word longer than the row is charged whole rows of its own on top of the current one. Ten
      // letters at width 4 add (10 + 3) / 4 = 3 rows, and one more if the row already holds text.
      rows += gap + (length + width - 1) / width;
      // What the last piece occupies, from 1 to width: 10 letters at width 4 leave 2, and 8 leave
      // 4, a full row and not an empty one.
      used = (length - 1) % width + 1;
    } else if (used + gap + length > width) {
      ++rows;
      used = length;
    } else {
      used += gap + length;
    }
  }
  return rows;
}

// Takes 70% of the width, held between 40 and 80 columns: a screen of 100 gives 70. The height is
// the wanted one unless the screen less four rows is smaller, so 14 becomes 8 on a screen of 12
// rows. The inner max keeps the upper bound of clamp from falling below its lower bound.
Rect modal_area(Rect screen, int height) {
  return screen.centered(std::clamp(screen.width * 70 / 100, 40, 80),
                         std::clamp(screen.height - 4, 0, std::max(height, 0)));
}

Style step_style(bool reached) { return reached ? emph(theme::primary()) : theme::border(); }

}  // namespace

Rect render_box(Buffer& frame, Rect area, Style border, Style style, std::vector<Title> titles) {
  return draw_block(frame, area,
                    {.glyphs = symbols::border_set(),
                     .border = border,
                     .style = style,
                     .titles = std::move(titles)});
}

void render_divider(Buffer& frame, Rect area, Style style) {
  frame.fill(area.row(area.height - 1), symbols::horizontal_line(), style);
}

std::string_view alert_icon(AlertKind kind) { return look_of(kind).icon; }

void render_alert(Buffer& frame, Rect area, AlertKind kind, std::string_view message) {
  if (area.height == 0 || area.width < kMinWidth) return;
  const AlertLook look = look_of(kind);
  // Only an error is filled here. The background that look_of gives a warning shows in the titled
  // alert alone.
  const Rect inner = render_box(frame, area, look.accent,
                                kind == AlertKind::kError ? on(look.background) : Style());
  const Line line{{fmt::format(" {} ", look.icon), emph(look.accent)}, message_span(message)};
  // The blank row above and below is given up when the box has fewer than three rows inside; in an
  // area three rows high it would leave no row for the message.
  draw_paragraph(frame, inner.inset(1, inner.height >= 3 ? 1 : 0), {line}, {.wrap = Wrap::kWords});
}

void render_alert_with_title(Buffer& frame, Rect area, AlertKind kind, std::string_view title,
                             std::string_view message) {
  if (area.height < 2 || area.width < kMinWidth) return;
  const AlertLook look = look_of(kind);
  const Rect inner = render_box(frame, area, look.accent, on(look.background));
  const Line heading(fmt::format(" {} {}", look.icon, title), emph(look.accent));
  draw_paragraph(frame, inner.inset(1), {heading, Line{message_span(message)}},
                 {.wrap = Wrap::kWords});
}

int alert_with_title_height_needed(std::string_view icon, std::string_view title,
                                   std::string_view message, int width) {
  // Two border columns and one column of inset on each side take 4, so a width of 44 leaves 40.
  // The lower limit keeps estimate_rows from dividing by zero. The 2 added below is for the top
  // and bottom borders.
  const int room = std::max(width - 4, 4);
  return estimate_rows(fmt::format("{} {}", icon, title), room) + estimate_rows(message, room) + 2;
}

void render_modal_dim(Buffer& frame) {
  frame.paint(frame.area().rows(kHeaderRows), on(theme::dim_bg()));
}

Rect render_modal(Buffer& frame, std::string_view title, int content_height) {
  // The order matters: the tint goes over the old screen, the clear then removes what lay under
  // the dialog, and the box comes last. Without the clear, old text would show between the new.
  render_modal_dim(frame);
  const Rect area = modal_area(frame.area(), content_height + 4);
  frame.clear(area);
  return render_box(frame, area, theme::primary(), theme::card_style(),
                    {{.line = {fmt::format(" {} ", title), emph(theme::primary_dark())}}});
}

Rect render_modal_card(Buffer& frame, std::string_view title, int content_height) {
  // kCardChrome is added so that the card's own rows do not come out of the content's height.
  return draw_card(frame, modal_area(frame.area(), content_height + kCardChrome),
                   {.block = {.glyphs = symbols::border_set(),
                              .border = Style(theme::modal_border_color()).with(kDim),
                              .style = theme::card_style()},
                    .heading = {title, emph(theme::primary_dark())},
                    .rule = theme::border()});
}

void render_button_ex(Buffer& frame, Rect area, std::string_view label, ButtonLook look) {
  // Disabled wins over everything, then focus. An idle primary button has the accent border only
  // with accent_when_idle. The label ignores focus, so the border alone shows it.
  const bool accent = !look.disabled && (look.focused || (look.primary && look.accent_when_idle));
  const Rect inner = render_box(frame, area, accent ? theme::primary() : theme::divider_color());
  const Style style = look.disabled ? theme::button_disabled() : emph(theme::primary());
  draw_line(frame, inner, {label, style}, Align::kCenter);
}

Rect render_loading_block(Buffer& frame, Rect area, SpinnerState spinner) {
  const Rect content = render_box(frame, area, theme::primary()).columns(2);
  draw_line(frame, content,
            {{symbols::spinner(spinner), emph(theme::primary())},
             {" Loading...", theme::text_primary()}});
  // With an area of four rows the spinner is on the second and this is the third, just above the
  // bottom border.
  return {content.x, content.y + 1, content.width, 1};
}

void render_progress(Buffer& frame, Rect area, std::string_view label, bool show_percent,
                     double ratio) {
  if (area.height < 2) return;
  draw_gauge(
      frame, area,
      {.ratio = ratio,
       .label = show_percent ? fmt::format("{}: {:.0f}%", label, ratio * 100) : std::string(label),
       .filled = theme::gauge_filled(),
       .unfilled = theme::gauge_unfilled()});
}

// Centres the row of dots on the area. With 70 columns and 4 steps there are 3 gaps of (70 - 10) /
// 3 = 20, and the first dot is at 35 - 30 = 5. Zero steps must return early, as there would be no
// last dot and a negative gap count.
void render_stepper(Buffer& frame, Rect area, size_t steps, size_t current, bool final_step) {
  if (area.height < 3 || steps == 0 || area.width < kMinWidth) return;
  const int gaps = static_cast<int>(steps) - 1;
  const int spacing = gaps == 0 ? 2 : std::clamp((area.width - 10) / gaps, 2, 40);
  const int y = area.middle_row().y;
  // Many steps in a narrow area can start left of the screen: 8 steps in 10 columns give 5 - 7 =
  // -2, which becomes 0.
  int x = std::max(area.x + area.width / 2 - spacing * gaps / 2, 0);
  for (size_t step = 0; step < steps; ++step, x += spacing) {
    const bool done = step < current;
    const bool last = step + 1 == steps;
    Style dot = step_style(step <= current);
    // The last dot is done only when current has gone past it: of 4 steps, current 3 leaves it
    // grey and current 4 turns it green.
    if (last && final_step) dot = done ? theme::success_color() : theme::divider_color();
    frame.print(x, y, symbols::stepper_dot(), dot);
    // The link starts four columns after its dot and stops two before the next; a spacing of 20
    // leaves 14. It takes the accent once the step on its left is done, not merely reached.
    if (!last) frame.fill({x + 4, y, spacing - 6, 1}, symbols::stepper_link(), step_style(done));
  }
}

KeyHints ensure_appliance_help(KeyHints hints, bool is_appliance) {
  // The key is compared as exact text, so another spelling of it would not count as present.
  if (is_appliance && std::ranges::find(hints, "Ctrl+C", &KeyHint::key) == hints.end()) {
    hints.push_back({"Ctrl+C", "Exit tolvi"});
  }
  return hints;
}

void render_help_bar_styled(Buffer& frame, Rect area, const KeyHints& hints, Style base) {
  const Line line = hint_line(hints, {.key = emph(theme::primary()),
                                      .description = theme::help_desc(),
                                      .separator = theme::text_muted_color()});
  draw_paragraph(frame, area, {line}, {.style = base, .align = Align::kCenter});
}

void render_area_header(Buffer& frame, Rect area, std::string_view title, uint64_t count,
                        bool expanded, bool active) {
  if (area.height == 0 || area.width < kMinWidth) return;
  const Color quiet = theme::text_secondary_color();
  const auto arrow = expanded ? symbols::section_expanded() : symbols::section_collapsed();
  draw_line(frame, area,
            {{fmt::format("{} ", arrow), active ? theme::primary() : quiet},
             {text::ToUpper(title), emph(active ? theme::text_primary_color() : quiet)},
             {fmt::format(" ({})", count), active ? quiet : theme::text_disabled_color()}});
  // The header takes two rows: the title, then this line.
  render_divider(frame, area.row(1));
}

Rect render_accordion_header(Buffer& frame, Rect area, std::string_view title,
                             std::optional<std::string_view> badge, bool expanded, bool focused) {
  if (area.width < kMinWidth || area.height < 3) return {};
  const Rect inner = render_box(frame, area, focused ? theme::primary() : theme::divider_color(),
                                on(theme::card_bg()));
  const auto arrow = expanded ? symbols::section_expanded() : symbols::accordion_collapsed();
  Line line{{fmt::format("{} ", arrow), theme::text_secondary_color()}, {title, theme::heading()}};
  if (badge) line.add(fmt::format(" {}", *badge), theme::text_muted_color());
  draw_line(frame, inner.inset(1), line);
  // Content starts at row 3 of the area, so an area of exactly three rows has none even when
  // expanded.
  return expanded && area.height > 3 ? area.rows(3) : Rect();
}

}  // namespace tovak::tolvi::ui
