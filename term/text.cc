/*
 * Lays out styled text and draws it into a buffer. Wrapping flattens a line into glyphs that
 * remember their style, cuts them into rows by display width, and rebuilds each row as a line of
 * spans. Paragraphs wrap first and then draw the rows that the scroll offset leaves visible, each
 * through draw_line, which aligns a row and cuts it at the right edge.
 */
#include "term/text.h"

#include <algorithm>
#include <span>

#include "base/text/text.h"

namespace tovak::term {
namespace {

// `style` points into the line the glyph came from, so that line must outlive it.
struct StyledGlyph {
  Glyph glyph;
  const Style* style;
};

using Run = std::span<const StyledGlyph>;

bool is_space(const StyledGlyph& piece) { return piece.glyph.bytes == " "; }

std::vector<StyledGlyph> glyphs_of(const Line& line) {
  std::vector<StyledGlyph> glyphs;
  for (const Span& span : line.spans) {
    std::string_view rest = span.text;
    while (auto glyph = take_glyph(rest)) glyphs.push_back({*glyph, &span.style});
  }
  return glyphs;
}

Line line_of(Run run) {
  Line line;
  for (const auto& [glyph, style] : run) {
    if (line.spans.empty() || line.spans.back().style != *style) line.add("", *style);
    line.spans.back().text += glyph.bytes;
  }
  return line;
}

Run without_leading_spaces(Run run) { return {std::ranges::find_if_not(run, is_space), run.end()}; }

// How many glyphs go on the first row: up to the end of the last word that fits. A word longer than
// the row is broken, and the row takes one glyph however narrow it is.
size_t row_length(Run run, int width) {
  size_t word_end = 0;
  for (size_t i = 0; i < run.size(); ++i) {
    // The end of a word is noted before the space's own width is taken off, so a word that exactly
    // fills the row still fits. "ab cd" at width 4 overruns at "d" and returns 2. Leading spaces
    // set no word end, so an indent never gets a row to itself.
    if (i > 0 && is_space(run[i]) && !is_space(run[i - 1])) word_end = i;
    width -= run[i].glyph.width;
    // Returning at least 1 keeps wrap_line's loop moving even at width 0.
    if (width < 0) return word_end > 0 ? word_end : std::max<size_t>(i, 1);
  }
  return run.size();
}

void wrap_line(const Line& line, int width, Wrap wrap, Lines& rows) {
  const std::vector<StyledGlyph> glyphs = glyphs_of(line);
  Run rest = wrap == Wrap::kWords ? without_leading_spaces(glyphs) : Run(glyphs);
  // The body runs once even for an empty line, which keeps blank lines as rows of their own.
  do {
    const size_t length = row_length(rest, width);
    rows.push_back(line_of(rest.first(length)));
    rest = without_leading_spaces(rest.subspan(length));
  } while (!rest.empty());
}

int draw_rows(Buffer& frame, Rect area, const Lines& rows, const Paragraph& options) {
  const int first = std::max(options.scroll, 0);
  // Scrolling past the end draws nothing: 10 rows scrolled by 8 in an area 5 high leave 2,
  // scrolled by 12 they leave 0.
  const int count = std::clamp(static_cast<int>(rows.size()) - first, 0, area.height);
  for (int i = 0; i < count; ++i) draw_line(frame, area.row(i), rows[first + i], options.align);
  return count;
}

}  // namespace

Line& Line::add(std::string_view text, Style style) {
  spans.emplace_back(text, style);
  return *this;
}

int Line::width() const {
  int width = 0;
  for (const Span& span : spans) width += text_width(span.text);
  return width;
}

std::string Line::text() const {
  std::string text;
  for (const Span& span : spans) text += span.text;
  return text;
}

Lines lines_of(std::string_view text, Style style) {
  Lines lines;
  for (std::string_view line : text::Lines(text)) lines.emplace_back(line, style);
  return lines;
}

Lines wrap_lines(const Lines& lines, int width, Wrap wrap) {
  if (wrap == Wrap::kNone) return lines;
  Lines rows;
  for (const Line& line : lines) wrap_line(line, width, wrap, rows);
  return rows;
}

// Wraps in the same way as draw_wrapped, so it tells beforehand how many rows that needs.
int wrapped_height(std::string_view text, int width) {
  return static_cast<int>(wrap_lines(lines_of(text), width).size());
}

Rect draw_line(Buffer& frame, Rect area, const Line& line, Align align) {
  area = area.row(0);
  if (area.empty()) return {area.x, area.y, 0, 0};
  if (align != Align::kLeft) {
    const int spare = area.width - line.width();
    // With 5 columns to spare, centred text starts at column 2 and the odd column stays on the
    // right.
    area = area.columns(align == Align::kCenter ? spare / 2 : spare);
  }
  int x = area.x;
  for (const Span& span : line.spans) {
    std::string_view rest = span.text;
    while (auto glyph = take_glyph(rest)) {
      // A wide glyph that would cross the edge ends the row, even if a narrower one follows.
      if (x + glyph->width > area.right()) return area.columns(0, x - area.x);
      frame.put(x, area.y, *glyph, span.style);
      x += glyph->width;
    }
  }
  return area.columns(0, x - area.x);
}

int draw_paragraph(Buffer& frame, Rect area, const Lines& lines, const Paragraph& options) {
  if (area.empty()) return 0;
  frame.paint(area, options.style);
  if (options.wrap == Wrap::kNone) return draw_rows(frame, area, lines, options);
  // Wrapping comes first, so `scroll` counts wrapped rows and not source lines.
  return draw_rows(frame, area, wrap_lines(lines, area.width, options.wrap), options);
}

int draw_wrapped(Buffer& frame, Rect area, std::string_view text, Style style, Align align) {
  return draw_paragraph(frame, area, lines_of(text, style), {.align = align, .wrap = Wrap::kWords});
}

}  // namespace tovak::term
