// The grid of cells that a frame is drawn into. It needs no terminal.

#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "term/glyphs.h"
#include "term/layout.h"
#include "term/style.h"

namespace tovak::term {

class Cell {
 public:
  // Never a control character. Empty in the cell that a wide glyph to its left covers.
  std::string_view glyph() const { return {bytes_.data(), size_}; }
  int width() const { return width_; }
  Color foreground() const { return foreground_; }
  Color background() const { return background_; }
  Attributes attributes() const { return attributes_; }

  friend bool operator==(const Cell& a, const Cell& b);

 private:
  friend class Buffer;

  void set_glyph(Glyph glyph);
  void apply(Style style);

  Color foreground_ = Color::terminal_default();
  Color background_ = Color::terminal_default();
  Attributes attributes_ = 0;
  uint8_t width_ = 1;
  uint8_t size_ = 1;
  std::array<char, 21> bytes_ = {' '};  // A longer grapheme loses its last marks.
};

// Everything that writes is clipped to the buffer.
class Buffer {
 public:
  Buffer() = default;
  Buffer(int width, int height) { reset(width, height); }

  Rect area() const { return area_; }
  // The cell must lie inside area().
  const Cell& at(int x, int y) const { return cells_[index(x, y)]; }

  // Makes the buffer blank and of this size.
  void reset(int width, int height);
  // Adds blank rows at the bottom.
  void extend(int rows);
  // Puts the rows of `source` from `first_row` on into the area, which must be as wide as they are.
  void copy_rows(Rect area, const Buffer& source, int first_row);
  // Blanks the cells and returns them to the terminal's own colours.
  void clear(Rect area);
  // Restyles the cells and keeps their text: paint(area, on(kBlue)).
  void paint(Rect area, Style style);
  // Writes one narrow glyph into every cell.
  void fill(Rect area, std::string_view glyph, Style style = {});

  // Writes into at most `width` cells from (x, y), and returns the column after the text.
  int print(int x, int y, std::string_view text, Style style = {}, int width = Rect::kLimit);
  // For a glyph that take_glyph returned.
  void put(int x, int y, Glyph glyph, Style style);

 private:
  size_t index(int x, int y) const { return static_cast<size_t>(y) * area_.width + x; }
  void break_wide_glyph(int x, int y);

  Rect area_;
  std::vector<Cell> cells_;
};

}  // namespace tovak::term
