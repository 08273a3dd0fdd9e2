// Styled text, on one row or wrapped.
//
//   draw_line(frame, row, {"Storage", heading});
//   draw_line(frame, row, {{"Enter", accent}, {" Install", muted}}, Align::kCenter);
//   draw_wrapped(frame, area, message, muted);
//   draw_paragraph(frame, area, {{title, heading}, {}, {body, muted}}, {.wrap = Wrap::kWords});

#pragma once

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "term/buffer.h"

namespace tovak::term {

enum class Align : uint8_t { kLeft, kCenter, kRight };

enum class Wrap : uint8_t {
  kNone,        // Lines are cut at the right edge.
  kWords,       // Lines break at spaces, and every row loses its leading spaces.
  kKeepIndent,  // The same, but the first row of a line keeps them.
};

// A run of text in one style.
struct Span {
  std::string text;
  Style style;

  Span(const std::convertible_to<std::string_view> auto& content, Style look = {})
      : text(std::string_view(content)), style(look) {}
};

// Spans that follow each other. Line breaks inside them are dropped; see lines_of.
struct Line {
  std::vector<Span> spans;

  Line() = default;
  Line(const std::convertible_to<std::string_view> auto& text, Style style = {})
      : spans{Span(text, style)} {}
  Line(std::initializer_list<Span> list) : spans(list) {}

  Line& add(std::string_view text, Style style = {});
  int width() const;
  std::string text() const;
};

using Lines = std::vector<Line>;

// One line for each line of `text`.
Lines lines_of(std::string_view text, Style style = {});

// The rows that `lines` take at this width.
Lines wrap_lines(const Lines& lines, int width, Wrap wrap = Wrap::kWords);
int wrapped_height(std::string_view text, int width);

// Draws on the area's first row, and returns the cells that the text took. A line that is too long
// loses its end, whatever the alignment.
Rect draw_line(Buffer& frame, Rect area, const Line& line, Align align = Align::kLeft);

struct Paragraph {
  Style style;  // Of the whole area, under the spans' own.
  Align align = Align::kLeft;
  Wrap wrap = Wrap::kNone;
  int scroll = 0;  // Rows hidden above the area.
};

// Both return the number of rows drawn.
int draw_paragraph(Buffer& frame, Rect area, const Lines& lines, const Paragraph& options = {});
int draw_wrapped(Buffer& frame, Rect area, std::string_view text, Style style = {},
                 Align align = Align::kLeft);

}  // namespace tovak::term
