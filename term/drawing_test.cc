#include <random>

#include "base/testing/testing.h"
#include "term/encoder.h"
#include "term/testing/canvas.h"
#include "term/widgets.h"

namespace tovak::term {
namespace {

using ::testing::ElementsAre;

TEST(Rect, SaturatesAndStaysInsideItself) {
  EXPECT_EQ(Rect(-3, 65530, -1, 100), Rect(0, 65530, 0, 5));
  const Rect area(2, 2, 6, 3);
  EXPECT_EQ(area.inset(1, 1), Rect(3, 3, 4, 1));
  EXPECT_TRUE(area.inset(4).empty());
  EXPECT_TRUE(area.row(3).empty());
  EXPECT_EQ(area.centered(2, 50), Rect(4, 2, 2, 3));
  EXPECT_TRUE(area.intersect({20, 20, 5, 5}).empty());
}

TEST(Split, ServesMinThenLengthThenPercent) {
  const struct {
    int length;
    std::vector<Constraint> parts;
    int spacing;
    std::vector<int> sizes;
  } cases[] = {
      {24, {Length(3), Min(3), Length(3), Length(2)}, 0, {3, 16, 3, 2}},
      {80, {Percent(5), Min(1), Percent(5)}, 0, {4, 72, 4}},
      {11, {Percent(50), Percent(50)}, 0, {6, 5}},
      {40, {Percent(50), Length(2), Percent(50)}, 0, {19, 2, 19}},
      {10, {Length(4), Length(8), Min(4), Percent(50)}, 0, {2, 4, 4, 0}},
      {6, {Min(8), Length(1), Min(4)}, 0, {4, 0, 2}},
      {20, {Length(4), Length(4)}, 0, {4, 4}},
      {20, {Min(2), Length(4), Min(4)}, 2, {5, 4, 7}},
  };
  for (const auto& [length, parts, spacing, sizes] : cases) {
    std::vector<int> widths;
    for (Rect part : split_columns({7, 0, length, 1}, parts, spacing)) widths.push_back(part.width);
    EXPECT_EQ(widths, sizes);
  }
}

TEST(Split, TilesAnyArea) {
  std::mt19937 random(1);
  const auto below = [&random](int limit) { return static_cast<int>(random() % limit); };
  for (int round = 0; round < 2000; ++round) {
    const Rect area(3, 5, 4, below(40));
    const int spacing = below(3);
    const auto parts = split_rows(
        area, {Percent(below(120)), Min(below(30)), Length(below(30)), Min(below(5))}, spacing);
    int y = area.y;
    for (Rect part : parts) {
      ASSERT_EQ(part.y, std::min(y, area.bottom()));
      y = part.bottom() + spacing;
    }
    ASSERT_EQ(parts.back().bottom(), area.bottom());
  }
}

TEST(Buffer, NeverStoresAControlCharacter) {
  Canvas canvas(20, 1);
  canvas.print(0, 0, "a\x1b[2J\tb\r\n\x7f\u009b\xff!\u200b\u202e");
  EXPECT_EQ(canvas.row(0), "a[2J b\uFFFD!");
}

TEST(Buffer, KeepsGraphemesAndWideGlyphsWhole) {
  EXPECT_EQ(text_width("e\u0301🚀\u2611\ufe0f語"), 7);
  Canvas canvas(5, 1);
  EXPECT_EQ(canvas.print(0, 0, "語語語"), 4);
  canvas.print(1, 0, "xy");
  EXPECT_EQ(canvas.row(0), " xy");
  canvas.print(0, 0, "語語");
  canvas.clear({1, 0, 1, 1});
  EXPECT_EQ(canvas.row(0), "  語");

  std::string heap = "e";
  for (int i = 0; i < 100; ++i) heap += "\u20d7";
  canvas.print(0, 0, heap);
  EXPECT_EQ(canvas.at(0, 0).glyph(), heap.substr(0, 19));
}

TEST(Buffer, StylesArePatches) {
  Canvas canvas(2, 1);
  canvas.paint({0, 0, 99, 99}, Style(kRed, kBlue).with(kBold | kDim));
  canvas.print(0, 0, "x", Style(kGreen).without(kDim));
  EXPECT_EQ(canvas.at(0, 0).foreground(), kGreen);
  EXPECT_EQ(canvas.at(0, 0).background(), kBlue);
  EXPECT_EQ(canvas.at(0, 0).attributes(), kBold);
}

TEST(Text, WrapsAtSpaces) {
  const struct {
    std::string_view text;
    Wrap wrap;
    std::vector<std::string> rows;
  } cases[] = {
      {"one two three", Wrap::kWords, {"one two", "three"}},
      {"  a   verylongword", Wrap::kWords, {"a", "verylon", "gword"}},
      {"  a   b cd", Wrap::kKeepIndent, {"  a   b", "cd"}},
      {"a\n\nb", Wrap::kWords, {"a", "", "b"}},
      {"exactly   ", Wrap::kWords, {"exactly"}},
      {"語語語語", Wrap::kWords, {"語語語", "語"}},
  };
  for (const auto& [text, wrap, rows] : cases) {
    std::vector<std::string> wrapped;
    for (const Line& row : wrap_lines(lines_of(text), 7, wrap)) wrapped.push_back(row.text());
    EXPECT_EQ(wrapped, rows);
  }
  EXPECT_EQ(wrapped_height("語語", 0), 2);
}

TEST(Text, AlignsScrollsAndKeepsStylesAcrossRows) {
  Canvas canvas(7, 2);
  const Line line{{"hidden a ", kRed}, {"blue word", kBlue}};
  draw_paragraph(canvas, canvas.area(), {line},
                 {.align = Align::kRight, .wrap = Wrap::kWords, .scroll = 1});
  EXPECT_THAT(canvas.rows(), ElementsAre(" a blue", "   word"));
  EXPECT_EQ(canvas.cell_of("a").foreground(), kRed);
  EXPECT_EQ(canvas.cell_of("word").foreground(), kBlue);
}

TEST(Widgets, BlockKeepsTitlesBetweenItsCorners) {
  Canvas canvas(8, 3);
  const Rect inner = draw_block(canvas, canvas.area(),
                                {.titles = {{"much too long"}, {"ok", Align::kRight, kBottom}}});
  EXPECT_THAT(canvas.rows(), ElementsAre("┌much t┐", "│      │", "└────ok┘"));
  EXPECT_EQ(inner, Rect(1, 1, 6, 1));
}

TEST(Widgets, TableScrollsAndHighlights) {
  Canvas canvas(8, 3);
  const Row rows[] = {{{"a", "1"}}, {{"bbbbb", "2"}}, {{"c", "3"}}, {{"d", "4"}}};
  const auto drawn = draw_table(canvas, canvas.area(), rows,
                                {.columns = {Length(3), Min(1)},
                                 .header = Row{{"K", "V"}},
                                 .first_row = 1,
                                 .selected = 2,
                                 .selected_style = on(kCyan)});
  EXPECT_THAT(canvas.rows(), ElementsAre("K   V", "bbb 2", "c   3"));
  EXPECT_THAT(drawn, ElementsAre(Rect(0, 1, 8, 1), Rect(0, 2, 8, 1)));
  EXPECT_EQ(canvas.at(7, 2).background(), kCyan);
  EXPECT_THAT((std::array{centered_scroll(0, 20, 6), centered_scroll(9, 20, 6),
                          centered_scroll(19, 20, 6)}),
              ElementsAre(0, 6, 14));
}

TEST(Widgets, GaugeLabelIsReadableOnBothParts) {
  Canvas canvas(10, 1);
  draw_gauge(canvas, canvas.area(), {.ratio = 0.5, .filled = kBlue, .unfilled = kGray});
  EXPECT_EQ(canvas.row(0), "███50%");
  EXPECT_EQ(canvas.cell_of("5").background(), kBlue);
  EXPECT_EQ(canvas.cell_of("%").background(), kGray);
  draw_gauge(canvas, canvas.area(), {.ratio = NAN});
  EXPECT_EQ(canvas.row(0), "    0%");
}

TEST(Encoder, SendsOnlyWhatChanged) {
  Buffer shown(10, 2);
  shown.print(0, 0, "same 語");
  Buffer next = shown;
  std::string bytes;
  encode_changes(shown, next, bytes);
  EXPECT_EQ(bytes, "");

  next.print(5, 0, "x");
  next.print(2, 1, "ab", Style(rgb(0x010203), kDarkGray).with(kBold));
  encode_changes(shown, next, bytes);
  EXPECT_EQ(bytes, "\x1b[1;6Hx \x1b[2;3H\x1b[0;38;2;1;2;3;100;1mab\x1b[0m");
}

// What a cell in this style is sent as, between the cursor's placing and the character.
std::string look_of(Style style, Attributes unshown = 0) {
  Buffer shown(1, 1), next(1, 1);
  next.print(0, 0, "x", style);
  std::string bytes;
  encode_changes(shown, next, bytes, unshown);
  const size_t start = bytes.find('H') + 1;
  return bytes.substr(start, bytes.find('x') - start);
}

TEST(Encoder, WritesNamedColoursInTheTerminalsOwnSixteen) {
  const std::pair<Style, std::string_view> cases[] = {
      {Style(kBlack, kBlack), "\x1b[0;30;40m"},
      {Style(kRed, kGreen), "\x1b[0;31;42m"},
      {Style(kMagenta, kGray), "\x1b[0;35;47m"},
      {Style(kDarkGray, kDarkGray), "\x1b[0;90;100m"},
      {Style(kLightMagenta, kLightRed), "\x1b[0;95;101m"},
      {Style(kWhite, kWhite), "\x1b[0;97;107m"},
      {Style(kWhite, rgb(0x050608)), "\x1b[0;97;48;2;5;6;8m"},
      {Style(rgb(0xff0080)).on(kCyan).with(kBold | kReverse), "\x1b[0;38;2;255;0;128;46;1;7m"},
  };
  for (const auto& [style, look] : cases) EXPECT_EQ(look_of(style), look);
}

TEST(Encoder, LeavesOutWhatTheTerminalIsNotToBeTold) {
  const Style cursor = Style(kWhite, kBlack).with(kReverse | kBlink);
  EXPECT_EQ(look_of(cursor), "\x1b[0;97;40;6;7m");
  EXPECT_EQ(look_of(cursor, kBlink), "\x1b[0;97;40;7m");

  // Cells that differ only in what is left out share one look.
  Buffer shown(2, 1), next(2, 1);
  next.print(0, 0, "a", cursor);
  next.print(1, 0, "b", cursor.without(kBlink));
  std::string bytes;
  encode_changes(shown, next, bytes, kBlink);
  EXPECT_EQ(bytes, "\x1b[1;1H\x1b[0;97;40;7mab\x1b[0m");
}

}  // namespace
}  // namespace tovak::term
