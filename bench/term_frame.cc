// The time to draw a full 160 x 64 frame, compare it with the one before, and encode the
// difference. The reference is a frame's budget of one millisecond.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "term/encoder.h"
#include "term/widgets.h"

namespace tovak::term {
namespace {

constexpr int kWidth = 160, kHeight = 64;
constexpr int kRounds = 1001;
constexpr double kBudgetMicroseconds = 1000;

// A page, a card, wrapped text and a table, with text on every row.
void draw_screen(Buffer& frame, int scroll) {
  frame.paint(frame.area(), on(rgb(0xedeff3)));
  const Rect inner = draw_block(
      frame, frame.area(),
      {.glyphs = kRoundedBorder, .border = rgb(0xdde0e4), .style = {rgb(0x1a1d23), rgb(0xffffff)}});
  const auto [text, table] = split_rows(inner, {Length(12), Min(1)});

  std::string words;
  for (int i = scroll; i < scroll + 200; ++i) words += fmt::format("word-{:04} ", i);
  draw_wrapped(frame, text, words, rgb(0x6b7280));

  std::vector<Row> rows;
  for (int i = scroll; i < scroll + table.height; ++i) {
    rows.push_back({.cells = {{"● running", i % 2 ? kGreen : kRed},
                              fmt::format("component-{}", i),
                              words.substr(i - scroll, 120)}});
  }
  draw_table(frame, table, rows, {.columns = {Length(12), Length(20), Min(1)}});
}

// Prints the median, and returns whether it keeps to the budget and sends bytes only for a change.
bool measure(std::string_view what, bool changing) {
  Buffer shown(kWidth, kHeight), next;
  draw_screen(shown, 0);
  std::string bytes;
  std::vector<double> times;
  for (int round = 1; round <= kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    next.reset(kWidth, kHeight);
    draw_screen(next, changing ? round : 0);
    bytes.clear();
    encode_changes(shown, next, bytes);
    std::swap(shown, next);
    const std::chrono::duration<double, std::micro> time = std::chrono::steady_clock::now() - start;
    times.push_back(time.count());
  }
  std::ranges::sort(times);
  const double median = times[kRounds / 2];
  const bool met = median < kBudgetMicroseconds && bytes.empty() != changing;
  fmt::print("{}: {:.0f} µs, {} bytes; budget: {:.0f} µs{}\n", what, median, bytes.size(),
             kBudgetMicroseconds, met ? "" : "  MISSED");
  return met;
}

}  // namespace
}  // namespace tovak::term

int main() {
  const bool unchanged = tovak::term::measure("an unchanged frame", false);
  const bool changed = tovak::term::measure("a frame with every row changed", true);
  return unchanged && changed ? 0 : 1;
}
