/*
 * Drives the controls with key sequences and checks both the outcome and the state left behind,
 * then checks the tab order built by focus.h. Within a test the steps build on each other, so
 * their order counts.
 */
#include "tolvi/src/framework/controllers.h"

#include "base/testing/testing.h"
#include "tolvi/src/framework/focus.h"

namespace tovak::tolvi {
namespace {

using enum KeyOutcome;
using enum term::KeyCode;
using term::kControl;
using term::kShift;

// Each byte becomes one key, so the text must be ASCII. A refused character passes too, because it
// counts as handled.
void type(TextInput& input, std::string_view text) {
  for (char c : text) EXPECT_EQ(input.handle_key(char32_t(c)), kHandled) << c;
}

TEST(SelectableList, WrapsAlongItsAxis) {
  SelectableList<int> list{.items = {1, 2, 3}};
  EXPECT_EQ(list.handle_key(kUp), kHandled);
  EXPECT_EQ(*list.current(), 3);
  EXPECT_EQ(list.handle_key(kRight), kIgnored);
  list.horizontal = true;
  EXPECT_EQ(list.handle_key(kRight), kHandled);
  EXPECT_EQ(*list.current(), 1);
  EXPECT_EQ(list.handle_key({U' ', kShift}), kActivate);

  list.selected = kNoSelection;
  EXPECT_EQ(list.current(), nullptr);
  // Any index beyond the list steps back to the last entry.
  list.handle_key(kLeft);
  EXPECT_EQ(*list.current(), 3);
}

TEST(SelectableList, WhenEmptyOnlyLetsTheFocusLeave) {
  SelectableList<int> list;
  EXPECT_EQ(list.handle_key(kTab), kFocusNext);
  EXPECT_EQ(list.handle_key(kBackTab), kFocusPrev);
  for (auto key : {kEnter, kEsc, kDown}) EXPECT_EQ(list.handle_key(key), kIgnored);
}

TEST(TextInput, EditsUntilThereIsNothingToDelete) {
  TextInput input;
  type(input, " ");
  EXPECT_EQ(input.handle_key(kLeft), kIgnored);
  EXPECT_EQ(input.handle_key(kEnd), kIgnored);
  // Without multiline, Shift+Enter is an ordinary Enter.
  EXPECT_EQ(input.handle_key({kEnter, kShift}), kActivate);
  EXPECT_EQ(input.handle_key(kBackspace), kHandled);
  EXPECT_EQ(input.handle_key(kBackspace), kCancel);
}

TEST(TextInput, LimitsBindTypingAndPastingButNotShortcuts) {
  TextInput input{.max_len = 5, .allowed_chars = "0123456789é"};
  type(input, "1a2");
  // After "12" there is room for three: "x" and the break are not allowed, "é", "3" and "4" fit,
  // and "56" is cut off. "é" counts once although it is two bytes.
  EXPECT_TRUE(input.insert_str("xé\n3456"));
  EXPECT_FALSE(input.insert_str("7"));
  type(input, "8");
  EXPECT_EQ(input.text(), "12é34");
  // "w" is not an allowed character, but with Control it still reaches the text area, which
  // deletes the word.
  input.handle_key({U'w', kControl});
  EXPECT_EQ(input.text(), "");
}

TEST(TextInput, KeepsLines) {
  TextInput input{.multiline = true};
  input.insert_str("a\r\nb\rc");
  EXPECT_EQ(input.handle_key({kEnter, kShift}), kHandled);
  EXPECT_EQ(input.text(), "a\nb\nc\n");
  input.set_text("one\r\ntwo");
  type(input, "!");
  EXPECT_EQ(input.text(), "one!\ntwo");
}

TEST(TextInput, UndoesEverythingButClearing) {
  TextInput input;
  type(input, "abc");
  // One undo takes back the whole run of typing.
  input.handle_key({U'z', kControl});
  EXPECT_EQ(input.text(), "");
  input.handle_key({U'z', kControl | kShift});
  EXPECT_EQ(input.text(), "abc");
  input.handle_key({U'u', kControl});
  input.handle_key({U'z', kControl});
  EXPECT_EQ(input.text(), "");
}

TEST(RadioTabs, FieldsFollowTheirGroup) {
  using Stop = RadioTabStop<char>;
  // The stops are group 0, 'a', 'b', group 1.
  auto stops = radio_tab_stops<char>(2, 0, {'a', 'b'});
  EXPECT_EQ(radio_tab_step(stops, 'b', true), Stop(RadioGroup{1}));
  EXPECT_EQ(radio_tab_step(stops, RadioGroup{0}, false), Stop(RadioGroup{1}));
  // An unlisted stop is found at position 4, and 4 % 4 = 0 makes it group 0, whose next stop is
  // 'a'.
  EXPECT_EQ(radio_tab_step(stops, 'z', true), Stop('a'));
  EXPECT_EQ(radio_tab_step(radio_tab_stops<char>(0, 0, {'a'}), 'a', true), std::nullopt);
}

}  // namespace
}  // namespace tovak::tolvi
