// Rectangles of cells, and how to divide them.
//
//   auto [title, body, hints] = split_rows(area, {Length(2), Min(1), Length(1)});

#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tovak::term {

// The constructor saturates: nothing is negative and no edge lies past 65535. A screen may
// therefore write Rect(area.x + 2, area.y, area.width - 4, 1) for an area of any size.
struct Rect {
  static constexpr int kLimit = 65535;

  int x = 0, y = 0, width = 0, height = 0;

  constexpr Rect() = default;
  constexpr Rect(int left, int top, int columns, int rows)
      : x(std::clamp(left, 0, kLimit)),
        y(std::clamp(top, 0, kLimit)),
        width(std::clamp(columns, 0, kLimit - x)),
        height(std::clamp(rows, 0, kLimit - y)) {}

  // The first column and row that lie outside.
  constexpr int right() const { return x + width; }
  constexpr int bottom() const { return y + height; }

  constexpr bool empty() const { return width == 0 || height == 0; }
  constexpr bool contains(int column, int row) const {
    return column >= x && column < right() && row >= y && row < bottom();
  }

  constexpr Rect intersect(Rect other) const {
    int left = std::max(x, other.x);
    int top = std::max(y, other.y);
    return {left, top, std::min(right(), other.right()) - left,
            std::min(bottom(), other.bottom()) - top};
  }

  // None of the following reaches outside this rectangle.

  // Without so many columns at the left and the right, and rows at the top and the bottom.
  constexpr Rect inset(int columns, int rows = 0) const {
    return {x + std::min(columns, width), y + std::min(rows, height), width - 2 * columns,
            height - 2 * rows};
  }
  // `count` rows or columns from the one at `offset`; by default all that follow.
  constexpr Rect rows(int offset, int count = kLimit) const {
    offset = std::clamp(offset, 0, height);
    return {x, y + offset, width, std::min(count, height - offset)};
  }
  constexpr Rect columns(int offset, int count = kLimit) const {
    offset = std::clamp(offset, 0, width);
    return {x + offset, y, std::min(count, width - offset), height};
  }
  constexpr Rect row(int offset) const { return rows(offset, 1); }
  constexpr Rect middle_row() const { return row((height - 1) / 2); }
  constexpr Rect centered(int columns, int rows) const {
    return this->columns((width - columns) / 2, columns).rows((height - rows) / 2, rows);
  }

  friend constexpr bool operator==(Rect, Rect) = default;
};

// What one part of a split asks for.
struct Constraint {
  enum class Kind : uint8_t { kMin, kLength, kPercent };  // In the order they are served.

  Kind kind;
  int value;
};

constexpr Constraint Min(int cells) { return {Constraint::Kind::kMin, cells}; }
constexpr Constraint Length(int cells) { return {Constraint::Kind::kLength, cells}; }
constexpr Constraint Percent(int share) { return {Constraint::Kind::kPercent, share}; }

// One part per constraint, side by side from the area's start and `spacing` cells apart.
//
// Min parts are served first, then Length, then Percent; the first kind that does not fit shrinks
// in proportion. Room left over is shared among the Min parts, or stays unused when there are none.
std::vector<Rect> split_rows(Rect area, std::span<const Constraint> parts, int spacing = 0);
std::vector<Rect> split_columns(Rect area, std::span<const Constraint> parts, int spacing = 0);

// The same for a list written in place, with a result that structured bindings can take apart.
template <size_t N>
std::array<Rect, N> split_rows(Rect area, const Constraint (&parts)[N], int spacing = 0) {
  std::array<Rect, N> result;
  std::ranges::copy(split_rows(area, std::span<const Constraint>(parts), spacing), result.begin());
  return result;
}

template <size_t N>
std::array<Rect, N> split_columns(Rect area, const Constraint (&parts)[N], int spacing = 0) {
  std::array<Rect, N> result;
  std::ranges::copy(split_columns(area, std::span<const Constraint>(parts), spacing),
                    result.begin());
  return result;
}

}  // namespace tovak::term
