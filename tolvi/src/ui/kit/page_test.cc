/*
 * Checks the scrolling page and the step heading with small sizes whose rows can be counted by
 * hand.
 */
#include "tolvi/src/ui/kit/page.h"

#include "term/testing/canvas.h"
#include "term/text.h"
#include "tolvi/src/ui/kit/step_layout.h"

namespace tovak::tolvi::ui {
namespace {

TEST(Page, ShowsWhatWasRevealedAndMapsTheMouseToIt) {
  Canvas canvas(12, 4);
  Page page({2, 1, 8, 2});
  for (int row = 0; row < 6; ++row) draw_line(page, page.take(1), fmt::format("row {}", row));
  page.reveal(page.area().row(3));
  const Viewport viewport = page.show(canvas);

  // Revealing row 3 scrolls by 2. The arrows stand in column 10, just outside the window's columns
  // 2 to 9.
  EXPECT_THAT(canvas.rows(), testing::ElementsAre("", "  row 2   ▲", "  row 3   ▼", ""));
  // Screen row 2 is the window's second row: 2 + 2 - 1 gives page row 3.
  EXPECT_EQ(viewport.to_page({.column = 3, .row = 2}), (Mouse{.column = 1, .row = 3}));
  EXPECT_EQ(viewport.to_page({.column = 3, .row = 3}).column, -1);
}

TEST(StepLayout, GivesUpTheMarginsAndThenTheSubtitle) {
  const auto at_height = [](int rows) {
    return compute_step_layout({0, 0, 60, rows}, {.footer_height = 2, .content_min = 10});
  };
  // At 19 rows, the footer, divider and content leave 6, just enough for 3 + 3. One row less
  // shrinks the title to a single row, and at 16 the subtitle goes too.
  EXPECT_EQ(at_height(19).title, Rect(2, 1, 56, 1));
  EXPECT_EQ(at_height(19).content, Rect(0, 7, 60, 10));
  EXPECT_EQ(at_height(19).footer, Rect(0, 17, 60, 2));
  EXPECT_EQ(at_height(18).subtitle, Rect(2, 1, 56, 3));
  EXPECT_EQ(at_height(16).content, Rect(0, 2, 60, 12));
}

}  // namespace
}  // namespace tovak::tolvi::ui
