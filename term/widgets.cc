/*
 * Draws boxes, cards, tables and gauges into a Buffer, and computes scroll offsets and hint lines.
 * The functions build on each other: draw_card calls draw_block, which draws the border and titles
 * and returns the area left inside, and draw_table puts its header and its rows through draw_row.
 * Nothing is kept between calls, so the caller passes the scroll position and selection each time.
 * Within a function the order of drawing matters, as later calls paint over the same cells.
 */
#include "term/widgets.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tovak::term {
namespace {

void draw_border(Buffer& frame, Rect area, const Block& block) {
  const Rect top = area.row(0);
  const Rect bottom = area.row(area.height - 1);
  const Rect left = area.columns(0, 1);
  const Rect right = area.columns(area.width - 1);
  const BorderSet& glyphs = block.glyphs;
  // Corners come after the sides because they overwrite the end cells of those lines. With only
  // kTop and kLeft set, just the top left corner is drawn, and the left line runs down to the last
  // row.
  const struct {
    int sides;
    Rect cells;
    std::string_view glyph;
  } pieces[] = {
      {kLeft, left, glyphs.left},
      {kRight, right, glyphs.right},
      {kTop, top, glyphs.top},
      {kBottom, bottom, glyphs.bottom},
      {kBottom | kRight, bottom.intersect(right), glyphs.bottom_right},
      {kBottom | kLeft, bottom.intersect(left), glyphs.bottom_left},
      {kTop | kRight, top.intersect(right), glyphs.top_right},
      {kTop | kLeft, top.intersect(left), glyphs.top_left},
  };
  for (const auto& [sides, cells, glyph] : pieces) {
    if ((block.sides & sides) == sides) frame.fill(cells, glyph, block.border);
  }
}

void draw_row(Buffer& frame, Rect area, const Row& row, std::span<const Rect> columns) {
  frame.paint(area, row.style);
  for (size_t i = 0; i < std::min(row.cells.size(), columns.size()); ++i) {
    draw_line(frame, area.intersect(columns[i]), row.cells[i]);
  }
}

}  // namespace

Rect inner_area(Rect area, Sides sides) {
  const auto one_if = [sides](Sides side) { return sides & side ? 1 : 0; };
  return area.columns(one_if(kLeft), area.width - one_if(kLeft) - one_if(kRight))
      .rows(one_if(kTop), area.height - one_if(kTop) - one_if(kBottom));
}

Rect draw_block(Buffer& frame, Rect area, const Block& block) {
  frame.paint(area, block.style);
  draw_border(frame, area, block);
  // Titles share the border's own row, so only the left and right columns are taken off here,
  // which keeps the corners visible.
  const Rect between_corners = inner_area(area, block.sides & (kLeft | kRight));
  for (const Title& title : block.titles) {
    const int row = title.side == kBottom ? area.height - 1 : 0;
    draw_line(frame, between_corners.row(row), title.line, title.align);
  }
  return inner_area(area, block.sides);
}

Rect draw_card(Buffer& frame, Rect area, const Card& card) {
  frame.clear(area);
  const Rect inner = draw_block(frame, area, card.block);
  if (inner.height < 3) return inner;
  draw_line(frame, inner.row(1).inset(2), card.heading, card.align);
  frame.fill(inner.row(2), card.block.glyphs.bottom, card.rule);
  // In a bordered area of 10 rows, inner has 8: a blank one, the heading, the rule, 4 for content
  // and a blank one. That is the height less kCardChrome.
  return inner.inset(3).rows(3, inner.height - 4);
}

std::vector<Rect> draw_table(Buffer& frame, Rect area, std::span<const Row> rows,
                             const Table& table) {
  frame.paint(area, table.style);
  // Split once, before the header shortens the area. draw_row intersects the columns with each
  // row, so header and rows line up.
  const std::vector<Rect> columns = split_columns(area, table.columns, table.spacing);
  if (table.header) {
    draw_row(frame, area.row(0), *table.header, columns);
    area = area.rows(1 + table.header_gap);
  }
  std::vector<Rect> drawn;
  for (size_t i = table.first_row; i < rows.size() && !area.empty(); ++i, area = area.rows(1)) {
    drawn.push_back(area.row(0));
    draw_row(frame, drawn.back(), rows[i], columns);
    if (i == table.selected) frame.paint(drawn.back(), table.selected_style);
  }
  return drawn;
}

size_t centered_scroll(size_t selected, size_t count, int visible) {
  // A negative count would turn huge as a size_t.
  const size_t rows = std::max(visible, 0);
  if (count <= rows) return 0;
  // The inner min keeps the subtraction from wrapping below 0. Of 20 rows with 5 visible, selected
  // 10 gives 8, selected 1 gives 0, and selected 19 gives 15 rather than 17, so the last page
  // stays full.
  return std::min(selected - std::min(selected, rows / 2), count - rows);
}

void draw_gauge(Buffer& frame, Rect area, const Gauge& gauge) {
  const double ratio = gauge.ratio > 0 ? std::min(gauge.ratio, 1.0) : 0;  // NaN is 0 too.
  const Rect filled = area.columns(0, static_cast<int>(std::lround(area.width * ratio)));
  const Style bar(gauge.filled, gauge.unfilled);
  frame.fill(area, " ", bar);
  // A block glyph, unlike a background, also shows on a terminal without colours.
  frame.fill(filled, "█", bar);

  const std::string label = gauge.label.value_or(fmt::format("{}%", std::lround(ratio * 100)));
  const Rect cells = draw_line(frame, area.row(area.height / 2), label, Align::kCenter);
  // Swaps the colours only where the label lies over the filled part, so a label across the edge
  // stays readable on both sides.
  frame.paint(cells.intersect(filled), {gauge.unfilled, gauge.filled});
}

Line hint_line(std::span<const KeyHint> hints, const HintStyles& styles) {
  Line line;
  for (const KeyHint& hint : hints) {
    if (!line.spans.empty()) line.add("  │  ", styles.separator);
    line.add(hint.key, styles.key).add(" " + hint.description, styles.description);
  }
  return line;
}

}  // namespace tovak::term
