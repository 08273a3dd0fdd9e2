// The controls that screens are made of. A control only turns a key into an outcome; moving the
// focus, activating and cancelling are the screen's business.

#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/input.h"
#include "term/text_area.h"

namespace tovak::tolvi {

enum class KeyOutcome : uint8_t {
  kIgnored,
  kHandled,    // The control used the key.
  kActivate,   // Enter or Space.
  kFocusNext,  // Tab.
  kFocusPrev,  // Shift+Tab.
  kCancel,     // Esc, or Backspace with nothing to delete.
};

template <typename T>
concept Interactive = requires(T control, term::Key key) {
  { control.handle_key(key) } -> std::same_as<KeyOutcome>;
};

struct ButtonController {
  static KeyOutcome handle_key(term::Key key);
};

// The neighbour of `index` among `count` entries, wrapping at both ends. From outside the list it
// is the first going forward and the last going back; in an empty list it is `index`.
size_t step_index(size_t index, size_t count, bool forward);

// SelectableList's keys, for a list whose entries are kept elsewhere.
KeyOutcome handle_list_key(term::Key key, size_t& selected, size_t count, bool horizontal = false);

inline constexpr size_t kNoSelection = SIZE_MAX;

template <typename T>
struct SelectableList {
  std::vector<T> items;
  size_t selected = 0;  // Any index beyond the list means that nothing is selected.
  bool horizontal = false;

  // Null when nothing is selected.
  const T* current() const { return selected < items.size() ? &items[selected] : nullptr; }

  // Both leave the selection alone and return false when there is no such entry.
  bool select(size_t index) {
    if (index < items.size()) selected = index;
    return index < items.size();
  }
  bool select_first(std::predicate<const T&> auto matches) {
    size_t index = 0;
    while (index < items.size() && !matches(items[index])) ++index;
    return select(index);
  }

  void step(bool forward) { selected = step_index(selected, items.size(), forward); }

  KeyOutcome handle_key(term::Key key) {
    return handle_list_key(key, selected, items.size(), horizontal);
  }
};

//   TextInput port{.max_len = 5, .allowed_chars = "0123456789"};
struct TextInput {
  term::TextArea area{""};
  std::optional<size_t> max_len;                  // In characters, line breaks not counted.
  std::optional<std::string_view> allowed_chars;  // A constant.
  bool multiline = false;                         // Shift+Enter breaks the line.

  const std::string& text() const { return area.text(); }
  std::string trimmed() const;

  // Replaces the text, unfiltered, and forgets the history.
  void set_text(std::string_view content);
  // Inserts at the cursor what the limits let through. Returns whether the text changed.
  bool insert_str(std::string_view content);

  // Moving the cursor is kIgnored; a character that the limits refuse is kHandled.
  KeyOutcome handle_key(term::Key key);
};

static_assert(Interactive<ButtonController> && Interactive<TextInput>);

}  // namespace tovak::tolvi
