// Editable text with a cursor and a history, and its widget.

#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "term/buffer.h"
#include "term/input.h"

namespace tovak::term {

struct TextAreaLook {
  Style style;
  Style cursor;
  std::string_view mask;         // If not empty, shown for every character.
  std::string_view placeholder;  // Shown while there is no text.
  Style placeholder_style;
};

// The cursor moves over, and keys delete, whole graphemes.
class TextArea {
 public:
  enum class Move : uint8_t {
    kBack,
    kForward,
    kWordBack,
    kWordForward,
    kUp,
    kDown,
    kLineStart,
    kLineEnd,
    kTop,
    kBottom,
  };

  // The cursor is at the start and there is nothing to undo.
  explicit TextArea(std::string text = {}) : text_(std::move(text)) {}

  // Lines are joined by "\n".
  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }
  // An offset into text().
  size_t cursor() const { return cursor_; }

  void move_cursor(Move move) { cursor_ = target(move); }

  // Each of these four returns whether the text changed.
  bool insert(std::string_view text);
  // A run of typing is one step. The last 50 are remembered.
  bool undo();
  bool redo();
  // Typing, Enter, the arrow and deletion keys, and a shell's shortcuts: Ctrl+A, E, B, F, D, K, W
  // and Alt+B, F, D.
  bool handle_key(Key key);

  // Scrolls as little as it takes to show the cursor.
  void draw(Buffer& frame, Rect area, const TextAreaLook& look) const;

 private:
  struct Edit {
    size_t offset;
    std::string removed;
    std::string inserted;
    size_t cursor_before;
  };

  size_t target(Move move) const;
  size_t line_start(size_t offset) const;
  size_t line_end(size_t offset) const;
  size_t same_column_in(size_t start) const;
  bool type(char32_t character);
  bool erase_to(size_t offset);
  bool commit(Edit edit);
  void apply(const Edit& edit);

  std::string text_;
  size_t cursor_ = 0;
  std::deque<Edit> done_;
  std::vector<Edit> undone_;
  bool typing_ = false;  // The newest edit may still grow.

  // Where the last frame looked; no part of the value.
  mutable int first_row_ = 0;
  mutable int first_column_ = 0;
};

}  // namespace tovak::term
