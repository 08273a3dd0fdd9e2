/*
 * Divides a length among constraints and cuts a Rect accordingly. split_rows() and split_columns()
 * differ in the length and the Rect method they hand to split(), which lays the sizes from solve()
 * end to end with the spacing between them.
 */
#include "term/layout.h"

#include <numeric>

namespace tovak::term {
namespace {

using Kind = Constraint::Kind;

// Adds `amount` to `sizes` in proportion to `weights`. Rounding the running total, not each share,
// makes the shares add up exactly.
void share(int64_t amount, std::span<const int64_t> weights, std::span<int> sizes) {
  const int64_t total = std::reduce(weights.begin(), weights.end());
  if (total == 0) return;
  int64_t weight_so_far = 0;
  int64_t given = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    weight_so_far += weights[i];
    // For 10 cells and weights 1, 1, 1 the running totals are 3, 7 and 10, so the shares are 3, 4
    // and 3.
    const int64_t due = (amount * weight_so_far + total / 2) / total;
    sizes[i] += static_cast<int>(due - given);
    given = due;
  }
}

std::vector<int> solve(std::span<const Constraint> parts, int length, int spacing) {
  std::vector<int> sizes(parts.size());
  std::vector<int64_t> weights(parts.size());
  int64_t room = std::max<int64_t>(0, length - spacing * (std::ssize(parts) - 1));

  for (Kind kind : {Kind::kMin, Kind::kLength, Kind::kPercent}) {
    std::ranges::transform(parts, weights.begin(), [kind](Constraint part) {
      return part.kind == kind ? std::clamp(part.value, 0, Rect::kLimit) : 0;
    });
    int64_t wanted = std::reduce(weights.begin(), weights.end());
    // A percentage is of the whole length, not of the room left: 25 of 80 cells is 20.
    if (kind == Kind::kPercent) wanted = (wanted * length + 50) / 100;
    // Two Length(8) parts in 10 cells want 16, are granted 10 and get 5 each.
    const int64_t granted = std::min(wanted, room);
    share(granted, weights, sizes);
    room -= granted;
  }

  // Each Min part weighs 1 whatever its value, so the rest is split evenly. With no Min part the
  // weights total 0 and share() does nothing.
  std::ranges::transform(parts, weights.begin(),
                         [](Constraint part) { return part.kind == Kind::kMin; });
  share(room, weights, sizes);
  return sizes;
}

std::vector<Rect> split(Rect area, int length, Rect (Rect::*cut)(int, int) const,
                        std::span<const Constraint> parts, int spacing) {
  std::vector<Rect> result;
  result.reserve(parts.size());
  int offset = 0;
  for (int size : solve(parts, length, spacing)) {
    result.push_back((area.*cut)(offset, size));
    offset += size + spacing;
  }
  return result;
}

}  // namespace

std::vector<Rect> split_rows(Rect area, std::span<const Constraint> parts, int spacing) {
  return split(area, area.height, &Rect::rows, parts, spacing);
}

std::vector<Rect> split_columns(Rect area, std::span<const Constraint> parts, int spacing) {
  return split(area, area.width, &Rect::columns, parts, spacing);
}

}  // namespace tovak::term
