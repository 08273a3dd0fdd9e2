/*
 * Exercises TextArea from outside, through key presses and direct calls, and compares the text it
 * holds or the one row it draws on a small canvas. The cases cover editing by whole graphemes, how
 * edits group into undo steps, and when the view scrolls.
 */
#include "term/text_area.h"

#include "base/testing/testing.h"
#include "term/testing/canvas.h"

namespace tovak::term {
namespace {

using enum KeyCode;

TEST(TextArea, Edits) {
  // Keys start at offset 0. In the fifth row 語 is two cells wide, so Down goes to column 2, after
  // "ab" and not after "a".
  const struct {
    std::string text;
    std::vector<Key> keys;
    std::string edited;
  } cases[] = {
      {"ae\u0301", {kEnd, kBackspace}, "a"},
      {"語b", {kDelete, U'ü'}, "üb"},
      {"a\nb", {kDown, kBackspace}, "ab"},
      {"a\nb", {kRight, kRight, 'x'}, "a\nxb"},
      {"語c\nabcd", {kRight, kDown, 'x', kEnd, kUp, 'y'}, "語cy\nabxcd"},
      {"one two  ", {kEnd, {'w', kControl}}, "one "},
      {"one two", {{kRight, kControl}, {'k', kControl}, kEnter}, "one\n"},
      {"", {kBackspace, kDelete, kLeft, kUp, kDown, {'g', kControl}, kF1}, ""},
  };
  for (const auto& [text, keys, edited] : cases) {
    TextArea area(text);
    for (Key key : keys) {
      const std::string before = area.text();
      const bool changed = area.handle_key(key);
      // A key that only moves the cursor, or finds nothing to delete, must return false.
      EXPECT_EQ(changed, area.text() != before);
    }
    EXPECT_EQ(area.text(), edited);
  }
}

TEST(TextArea, UndoesARunOfTypingAtOnce) {
  TextArea area;
  for (Key key : std::vector<Key>{'a', 'b', 'c', kBackspace}) area.handle_key(key);
  area.undo();
  EXPECT_EQ(area.text(), "abc");
  area.undo();
  EXPECT_EQ(area.text(), "");
  EXPECT_FALSE(area.undo());
  area.redo();
  area.handle_key('d');
  EXPECT_FALSE(area.redo());
  EXPECT_EQ(area.text(), "abcd");
}

TEST(TextArea, ForgetsOldEdits) {
  TextArea area;
  // Direct inserts do not merge as typing does: 60 steps less the 50 remembered leave 10.
  for (int i = 0; i < 60; ++i) area.insert("x");
  while (area.undo()) continue;
  EXPECT_EQ(area.text().size(), 10u);
}

TEST(TextArea, ScrollsOnlyWhenTheCursorLeavesTheView) {
  TextArea area("first\nabcdefgh");
  const auto shown = [&area](TextAreaLook look = {}) {
    // The cursor after "h" needs a cell too, so five columns show four letters.
    Canvas canvas(5, 1);
    area.draw(canvas, canvas.area(), look);
    return canvas.row(0);
  };
  area.move_cursor(TextArea::Move::kBottom);
  EXPECT_EQ(shown(), "efgh");
  area.handle_key(kLeft);
  EXPECT_EQ(shown(), "efgh");
  EXPECT_EQ(shown({.mask = "•"}), "••••");
  area.move_cursor(TextArea::Move::kTop);
  EXPECT_EQ(shown(), "first");
  area = TextArea();
  EXPECT_EQ(shown({.placeholder = "example"}), "examp");
}

}  // namespace
}  // namespace tovak::term
