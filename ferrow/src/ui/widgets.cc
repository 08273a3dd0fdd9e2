/*
 * Builds the bordered panel, message box, button and dialog frame out of the terminal library's
 * blocks, paragraphs and cards, with colours and glyphs from the theme. The functions keep no
 * state and paint straight into the frame, so whatever is drawn later lies on top.
 */
#include "ferrow/src/ui/widgets.h"

#include <fmt/format.h>

#include <algorithm>

namespace tovak::ferrow::ui {

Rect panel(Buffer& frame, Rect area, Style style) {
  return draw_block(frame, area,
                    {.glyphs = panel_border_set(), .border = divider_style(), .style = style});
}

void message_box(Buffer& frame, Rect area, MessageKind kind, std::string_view title,
                 std::string_view text) {
  if (area.width < 10 || area.height < 2) return;
  const bool error = kind == MessageKind::kError;
  Lines lines = lines_of(text, text_style());
  // The heading becomes the first line of the paragraph, so it wraps along with the text and uses
  // up rows of the same area.
  lines.emplace(lines.begin(), fmt::format("{} {}", error ? error_glyph() : warning_glyph(), title),
                bold_in_true_color(error ? danger() : warning()));
  draw_paragraph(frame, area, lines,
                 {.style = on(error ? error_box() : warning_box()), .wrap = Wrap::kWords});
}

void action_button(Buffer& frame, Rect area, std::string_view label, bool focused) {
  if (area.height == 0 || area.width < 4) return;
  const Color color = focused ? accent() : idle_button();
  // Full colour shows focus in the border and other modes in the fill, so the label needs a colour
  // that suits each fill.
  if (full_color()) {
    draw_block(frame, area, {.glyphs = panel_border_set(), .border = color});
  } else {
    frame.paint(area, on(color));
  }
  // Too low a button shows its label in the border rather than not at all.
  const Style style = full_color() ? bold_in_true_color(accent())
                      : focused    ? kWhite
                                   : primary_text();
  draw_line(frame, area.row(area.height >= 3 ? 1 : 0), {label, style}, Align::kCenter);
}

Rect dialog_frame(Buffer& frame, std::string_view title, int content_rows) {
  const Rect screen = frame.area();
  frame.paint(screen.rows(kHeaderRows), on(backdrop()));
  // Widths of 60, 80 and 200 give 36, 40 and 60. Seven content rows make a box of 13, or of 8 on a
  // 12-row screen. It is centred on the whole screen, so on a low one it can cover part of the
  // header.
  const Rect box = screen.centered(std::clamp(screen.width / 2, 36, 60),
                                   std::min(screen.height - 4, content_rows + kCardChrome));
  return draw_card(frame, box,
                   {.block = {.glyphs = panel_border_set(),
                              .border = Style(dialog_border()).with(kDim),
                              .style = card_style()},
                    .heading = {title, bold_in_true_color(brand())},
                    .align = Align::kCenter,
                    .rule = divider_style()});
}

}  // namespace tovak::ferrow::ui
