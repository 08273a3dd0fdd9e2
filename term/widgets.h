// Widgets are functions: each draws at once, keeps nothing, and stays inside its area.

#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "term/text.h"

namespace tovak::term {

struct BorderSet {
  std::string_view top_left, top_right, bottom_left, bottom_right;
  std::string_view left, right, top, bottom;
};

inline constexpr BorderSet kPlainBorder{"┌", "┐", "└", "┘", "│", "│", "─", "─"};
inline constexpr BorderSet kRoundedBorder{"╭", "╮", "╰", "╯", "│", "│", "─", "─"};
inline constexpr BorderSet kAsciiBorder{"+", "+", "+", "+", "|", "|", "-", "-"};

// A set of the bits below.
using Sides = uint8_t;
inline constexpr Sides kNoSides = 0;
inline constexpr Sides kTop = 1 << 0;
inline constexpr Sides kRight = 1 << 1;
inline constexpr Sides kBottom = 1 << 2;
inline constexpr Sides kLeft = 1 << 3;
inline constexpr Sides kAllSides = kTop | kRight | kBottom | kLeft;

struct Title {
  Line line;
  Align align = Align::kLeft;
  Sides side = kTop;  // Or kBottom.
};

struct Block {
  Sides sides = kAllSides;
  BorderSet glyphs = kPlainBorder;
  Style border;
  Style style;  // Of the whole area, under the border's.
  std::vector<Title> titles;
};

// The area one cell in from each of these sides.
Rect inner_area(Rect area, Sides sides = kAllSides);
// Returns the inner area.
Rect draw_block(Buffer& frame, Rect area, const Block& block);

// A dialog's box, with its heading over a rule.
struct Card {
  Block block;
  Line heading;
  Align align = Align::kLeft;
  Style rule;
};

// The rows that a card needs beside its content.
inline constexpr int kCardChrome = 6;

// Clears the area, and returns the part for the content. Too low an area gets the box alone.
Rect draw_card(Buffer& frame, Rect area, const Card& card);

struct Row {
  std::vector<Line> cells;
  Style style = {};  // Of the whole row, under the cells' own.
};

struct Table {
  std::vector<Constraint> columns;
  int spacing = 1;
  Style style;
  std::optional<Row> header;
  int header_gap = 0;  // Rows left alone under the header.
  size_t first_row = 0;
  std::optional<size_t> selected;
  Style selected_style;  // Over the cells' own.
};

// Returns the areas of the rows that were drawn, of which the first is `first_row`.
std::vector<Rect> draw_table(Buffer& frame, Rect area, std::span<const Row> rows,
                             const Table& table);

// The first row to show of `count`, so that `selected` lies mid-way where it can.
size_t centered_scroll(size_t selected, size_t count, int visible);

struct Gauge {
  double ratio = 0;                  // Clamped to 0..1.
  std::optional<std::string> label;  // By default the percentage.
  Color filled;
  Color unfilled;
};

// The label is centred on the middle row, in whichever of the colours is not behind it.
void draw_gauge(Buffer& frame, Rect area, const Gauge& gauge);

// The owner ticks it; drawing only reads it.
struct SpinnerState {
  size_t step = 0;

  void tick() { ++step; }
};

using SpinnerFrames = std::span<const std::string_view>;

inline constexpr std::string_view kBrailleSpinner[] = {"⠧", "⠏", "⠛", "⠹", "⠼", "⠶"};
inline constexpr std::string_view kAsciiSpinner[] = {"|", "/", "-", "\\"};

inline std::string_view spinner_frame(SpinnerFrames frames, SpinnerState state) {
  return frames[state.step % frames.size()];
}

struct KeyHint {
  std::string key;
  std::string description;

  friend bool operator==(const KeyHint&, const KeyHint&) = default;
};

struct HintStyles {
  Style key, description, separator;
};

// "Enter Install  │  Esc Cancel"
Line hint_line(std::span<const KeyHint> hints, const HintStyles& styles);

}  // namespace tovak::term
