/*
 * Turns key presses into outcomes for buttons, lists and text inputs. ButtonController supplies
 * the basic meaning of a key; lists and inputs consult it and let their own keys take precedence.
 * What is typed or pasted goes through one filter, admissible, while set_text and the Shift+Enter
 * break go around it.
 */
#include "tolvi/src/framework/controllers.h"

#include <algorithm>

#include "base/text/text.h"

namespace tovak::tolvi {
namespace {

using enum KeyOutcome;
using term::Key;
using term::KeyCode;

// What the input's limits leave of `content`.
std::string admissible(const TextInput& input, std::string_view content) {
  // Without max_len the room is unbounded. The std::min keeps the subtraction from wrapping when
  // set_text has put in more than the limit: 7 characters under a limit of 5 leave 0.
  size_t room = SIZE_MAX;
  if (input.max_len) {
    size_t length = text::RuneCount(input.text()) - std::ranges::count(input.text(), '\n');
    room = *input.max_len - std::min(length, *input.max_len);
  }
  std::string kept;
  while (!content.empty() && room > 0) {
    std::string_view character = text::FirstRunes(content, 1);
    content.remove_prefix(character.size());
    // A refused character is skipped without using up room, so "1a2" with digits only and room for
    // 2 still gives "12".
    if (input.allowed_chars && !input.allowed_chars->contains(character)) continue;
    kept += character;
    --room;
  }
  return kept;
}

// Tests the key as a paste of one character, so that typing and pasting obey the same limits. With
// Control or Alt it is a command, not text, and is never refused.
bool refuses(const TextInput& input, Key key) {
  if (!key.is(KeyCode::kChar) || key.has(term::kControl) || key.has(term::kAlt)) return false;
  std::string typed;
  text::AppendRune(typed, key.character);
  return admissible(input, typed).empty();
}

// Clearing, undo and redo. False for any other key.
bool apply_shortcut(TextInput& input, Key key) {
  if (!key.has(term::kControl)) return false;
  if (key.is('u')) {
    input.set_text("");
  } else if (key.is('y') || (key.is('z') && key.has(term::kShift))) {
    // Has to be tested before the plain Control+z below, which would match with Shift held as
    // well.
    input.area.redo();
  } else if (key.is('z')) {
    input.area.undo();
  } else {
    return false;
  }
  return true;
}

}  // namespace

KeyOutcome ButtonController::handle_key(Key key) {
  if (key.is(KeyCode::kBackspace) || key.is(KeyCode::kEsc)) return kCancel;
  if (key.is(KeyCode::kEnter) || key.is(' ')) return kActivate;
  if (key.is(KeyCode::kTab)) return kFocusNext;
  if (key.is(KeyCode::kBackTab)) return kFocusPrev;
  return kIgnored;
}

size_t step_index(size_t index, size_t count, bool forward) {
  if (count == 0) return index;
  if (index >= count) return forward ? 0 : count - 1;
  // Going back adds count - 1 rather than subtracting 1, which would wrap below zero: from 0 of 3
  // it is (0 + 2) % 3 = 2.
  return (index + (forward ? 1 : count - 1)) % count;
}

KeyOutcome handle_list_key(Key key, size_t& selected, size_t count, bool horizontal) {
  KeyOutcome outcome = ButtonController::handle_key(key);
  // Even an empty list lets the focus leave, or the keyboard would be stuck in it.
  if (count == 0) return outcome == kFocusNext || outcome == kFocusPrev ? outcome : kIgnored;

  bool forward = key.is(horizontal ? KeyCode::kRight : KeyCode::kDown);
  bool backward = key.is(horizontal ? KeyCode::kLeft : KeyCode::kUp);
  if (!forward && !backward) return outcome;
  selected = step_index(selected, count, forward);
  return kHandled;
}

std::string TextInput::trimmed() const { return std::string(text::TrimSpace(text())); }

void TextInput::set_text(std::string_view content) {
  area = term::TextArea(text::Join(text::Lines(content), "\n"));
  // The cursor ends up behind the first line, not behind the whole text.
  area.move_cursor(term::TextArea::Move::kLineEnd);
}

bool TextInput::insert_str(std::string_view content) {
  // The pairs go first; otherwise "\r\n" would become two breaks.
  std::string normal = text::ReplaceAll(text::ReplaceAll(content, "\r\n", "\n"), "\r", "\n");
  return area.insert(admissible(*this, normal));
}

KeyOutcome TextInput::handle_key(Key key) {
  if (multiline && key.is(KeyCode::kEnter) && key.has(term::kShift)) {
    area.insert("\n");
    return kHandled;
  }
  // These keys belong to the text, so the button's meaning of Space and Backspace must not win. On
  // an empty text Backspace is no edit and comes out as kCancel.
  bool edits = key.is(KeyCode::kChar) || (key.is(KeyCode::kBackspace) && !area.empty());
  if (KeyOutcome outcome = ButtonController::handle_key(key); !edits && outcome != kIgnored) {
    return outcome;
  }
  // The order matters: a refused character stops here as handled and never reaches the area.
  return apply_shortcut(*this, key) || refuses(*this, key) || area.handle_key(key) ? kHandled
                                                                                   : kIgnored;
}

}  // namespace tovak::tolvi
