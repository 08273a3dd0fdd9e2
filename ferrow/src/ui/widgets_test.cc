/*
 * Checks the shared widgets by drawing them on in-memory canvases and reading back cells, text and
 * colours. The expected numbers follow the layout constants and the theme, so a change to either
 * has to be matched here.
 */
#include "ferrow/src/ui/widgets.h"

#include "base/testing/testing.h"
#include "term/testing/canvas.h"

namespace tovak::ferrow::ui {
namespace {

using ::testing::ElementsAre;

// The cells that the dialog's dimmed border covers.
Rect dialog_box(const Canvas& canvas) {
  // Starts inside out, so the first dimmed cell sets all four edges. Right and bottom are
  // exclusive, hence the + 1 below.
  int left = canvas.area().width, top = canvas.area().height, right = 0, bottom = 0;
  for (int y = 0; y < canvas.area().height; ++y) {
    for (int x = 0; x < canvas.area().width; ++x) {
      if (!(canvas.at(x, y).attributes() & kDim)) continue;
      left = std::min(left, x), top = std::min(top, y);
      right = std::max(right, x + 1), bottom = std::max(bottom, y + 1);
    }
  }
  return {left, top, right - left, bottom - top};
}

TEST(DialogFrame, IsHalfTheWidthWithinBoundsAndCentred) {
  // The widths cover the plain half and both limits: 80 gives 40, 200 is held to 60 and 60 is
  // raised to 36. The heights cover the full 13 rows and, at 12, the cut to 12 - 4 = 8.
  const struct {
    int width, height;
    Rect box;
  } cases[] = {
      {80, 24, {20, 5, 40, 13}}, {200, 24, {70, 5, 60, 13}}, {60, 24, {12, 5, 36, 13}},
      {80, 17, {20, 2, 40, 13}}, {80, 12, {20, 2, 40, 8}},
  };
  for (const auto& [width, height, box] : cases) {
    Canvas canvas(width, height);
    canvas.print(0, 10, "behind");
    const Rect content = dialog_frame(canvas, "Title", 7);
    EXPECT_EQ(dialog_box(canvas), box) << width << "x" << height;
    // The frame takes four columns on each side, four rows above and two below; a box 8 high
    // leaves two rows of content.
    EXPECT_EQ(content, Rect(box.x + 4, box.y + 4, box.width - 8, box.height - 6));
    EXPECT_EQ(canvas.cell_of("Title").foreground(), rgb(0x074c66));
  }
  // The backdrop tints what lies under the header and leaves it readable.
  Canvas canvas(80, 24);
  // Row 2 is the last of the header and row 3 the first that is tinted, so the pair pins down the
  // boundary.
  canvas.print(0, 2, "header");
  canvas.print(0, 3, "behind");
  dialog_frame(canvas, "Title", 7);
  EXPECT_EQ(canvas.cell_of("header").background(), Color::terminal_default());
  EXPECT_EQ(canvas.cell_of("behind").background(), rgb(0xedeff3));
}

TEST(MessageBox, NeedsTenColumnsAndTwoRows) {
  // Each area misses one limit by one and meets the other.
  for (Rect area : {Rect(0, 0, 9, 4), Rect(0, 0, 12, 1)}) {
    Canvas canvas(12, 4);
    message_box(canvas, area, MessageKind::kError, "Error", "text");
    EXPECT_EQ(canvas.text(), "\n\n\n");
    EXPECT_EQ(canvas.at(0, 0).background(), Color::terminal_default());
  }
  Canvas canvas(14, 5, TerminalMode::kLinuxVt);
  message_box(canvas, canvas.area(), MessageKind::kWarning, "Data Loss Warning", "a\n\nb");
  // "[!] Data Loss" takes 13 of the 14 columns, so "Warning" moves to a second row and the box is
  // exactly full.
  EXPECT_THAT(canvas.rows(), ElementsAre("[!] Data Loss", "Warning", "a", "", "b"));
  EXPECT_EQ(canvas.cell_of("Warning").foreground(), kYellow);
  // The last corner holds no text, which shows that the fill covers the whole area.
  EXPECT_EQ(canvas.at(13, 4).background(), kWhite);
}

TEST(ActionButton, ShowsFocusByBorderInFullColourAndByFillElsewhere) {
  const struct {
    TerminalMode mode;
    bool focused;
    Color border_or_fill, label;
  } cases[] = {
      {TerminalMode::kFullColor, true, rgb(0x397085), rgb(0x397085)},
      {TerminalMode::kFullColor, false, rgb(0xb9c2d0), rgb(0x397085)},
      {TerminalMode::kLinuxVt, true, kCyan, kWhite},
      {TerminalMode::kLinuxVt, false, kGray, kBlack},
      {TerminalMode::kBasic, false, kDarkGray, kWhite},
  };
  for (const auto& [mode, focused, border_or_fill, label] : cases) {
    Canvas canvas(14, 3, mode);
    action_button(canvas, canvas.area(), "Retry", focused);
    const bool bordered = mode == TerminalMode::kFullColor;
    const Cell& corner = canvas.at(0, 0);
    EXPECT_EQ(bordered ? corner.foreground() : corner.background(), border_or_fill);
    // Five letters in 14 columns start at (14 - 5) / 2 = 4, in the middle row of three.
    EXPECT_EQ(canvas.find("Retry"), Rect(4, 1, 5, 1));
    EXPECT_EQ(canvas.cell_of("Retry").foreground(), label);
    EXPECT_EQ((canvas.cell_of("Retry").attributes() & kBold) != 0, bordered);
  }
  // Three columns is one short of the least width, so nothing at all is drawn.
  Canvas narrow(3, 3);
  action_button(narrow, narrow.area(), "Retry", true);
  EXPECT_EQ(narrow.text(), "\n\n");
}

}  // namespace
}  // namespace tovak::ferrow::ui
