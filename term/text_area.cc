/*
 * Edits a text through a cursor that is a byte offset, and draws the part of it that fits an area.
 * A key either types a character or is looked up as a move, whose target the cursor goes to or
 * erases up to. Changes are recorded as edits that hold the removed and the inserted bytes; undo
 * and redo pass them between two stacks. The functions that edit return whether the text changed,
 * so a mere cursor move gives false. Drawing keeps its scroll offsets from one frame to the next.
 */
#include "term/text_area.h"

#include <algorithm>

#include "base/text/text.h"

namespace tovak::term {
namespace {

using Move = TextArea::Move;

constexpr size_t kHistoryLimit = 50;

struct Binding {
  Key key;
  Move move;
  bool erases = false;  // What the move passes over.
};

// Keys are compared whole once shift is dropped, so every combination needs an entry of its own.
constexpr Binding kBindings[] = {
    {KeyCode::kLeft, Move::kBack},
    {KeyCode::kRight, Move::kForward},
    {KeyCode::kUp, Move::kUp},
    {KeyCode::kDown, Move::kDown},
    {KeyCode::kHome, Move::kLineStart},
    {KeyCode::kEnd, Move::kLineEnd},
    {KeyCode::kPageUp, Move::kTop},
    {KeyCode::kPageDown, Move::kBottom},
    {{KeyCode::kLeft, kControl}, Move::kWordBack},
    {{KeyCode::kRight, kControl}, Move::kWordForward},
    {{'a', kControl}, Move::kLineStart},
    {{'e', kControl}, Move::kLineEnd},
    {{'b', kControl}, Move::kBack},
    {{'f', kControl}, Move::kForward},
    {{'b', kAlt}, Move::kWordBack},
    {{'f', kAlt}, Move::kWordForward},
    {KeyCode::kBackspace, Move::kBack, true},
    {KeyCode::kDelete, Move::kForward, true},
    {{KeyCode::kBackspace, kAlt}, Move::kWordBack, true},
    {{'d', kControl}, Move::kForward, true},
    {{'k', kControl}, Move::kLineEnd, true},
    {{'w', kControl}, Move::kWordBack, true},
    {{'d', kAlt}, Move::kWordForward, true},
};

constexpr std::string_view kBlanks = " \t\n";

// The bytes of a non-empty line's first glyph, with whatever invisible precedes it.
size_t first_glyph_size(std::string_view line) {
  std::string_view rest = line;
  take_glyph(rest);
  return line.size() - rest.size();
}

// Walks from the front, since glyphs can only be taken in that direction; the last size found is
// the answer, or 0 for an empty line.
size_t last_glyph_size(std::string_view line) {
  size_t size = 0;
  for (; !line.empty(); line.remove_prefix(size)) size = first_glyph_size(line);
  return size;
}

// Puts one mask per glyph, not per byte. Columns must be measured on the masked text too, or the
// cursor would drift from what is shown.
std::string masked(std::string_view text, std::string_view mask) {
  if (mask.empty()) return std::string(text);
  std::string shown;
  while (take_glyph(text)) shown += mask;
  return shown;
}

// The offset nearest to `first` from which a view of `size` shows `position`, and is not left
// partly empty while some of `extent` lies before it.
int scroll_to(int first, int position, int size, int extent) {
  // With size 5 and extent 10, a view at 0 moves to 2 to show position 6, and a view at 7 is
  // pulled back to 5. The size must be at least 1, or the bounds of the clamp would cross.
  first = std::min(first, std::max(extent - size, 0));
  return std::clamp(first, position - size + 1, position);
}

void draw_scrolled(Buffer& frame, Rect row, std::string_view line, int hidden_columns) {
  int x = row.x - hidden_columns;
  while (auto glyph = take_glyph(line)) {
    if (x + glyph->width > row.right()) break;
    // A wide glyph that straddles the left edge is skipped whole, and its visible column stays
    // blank.
    if (x >= row.x) frame.put(x, row.y, *glyph, {});
    x += glyph->width;
  }
}

}  // namespace

size_t TextArea::line_start(size_t offset) const {
  // The search starts one byte before the offset, so a cursor on a newline belongs to the line
  // which that newline ends. If none is found, npos + 1 wraps to 0. Offset 0 needs its own case
  // because 0 - 1 would search the whole text.
  return offset == 0 ? 0 : text_.rfind('\n', offset - 1) + 1;
}

size_t TextArea::line_end(size_t offset) const {
  return std::min(text_.find('\n', offset), text_.size());
}

// The place in the line from `start` that lies straight above or below the cursor.
size_t TextArea::same_column_in(size_t start) const {
  const std::string_view text = text_;
  // Measured in display columns and afresh for each move, so passing through a short line loses
  // the old column. A wide glyph can take the count below 0, which puts the cursor behind that
  // glyph.
  int column = text_width(text.substr(0, cursor_).substr(line_start(cursor_)));
  std::string_view rest = text.substr(0, line_end(start)).substr(start);
  while (column > 0 && !rest.empty()) column -= take_glyph(rest).value_or(Glyph()).width;
  return line_end(start) - rest.size();
}

size_t TextArea::target(Move move) const {
  const std::string_view text = text_;
  const size_t start = line_start(cursor_);
  const size_t end = line_end(cursor_);
  switch (move) {
    case Move::kBack:
      if (cursor_ == start) return cursor_ == 0 ? 0 : cursor_ - 1;
      return cursor_ - last_glyph_size(text.substr(start, cursor_ - start));
    case Move::kForward:
      if (cursor_ == end) return std::min(cursor_ + 1, text.size());
      return cursor_ + first_glyph_size(text.substr(cursor_, end - cursor_));
    case Move::kWordBack:
      // In "ab cd " with the cursor at 6, trimming leaves "ab cd", its last blank is at 2, and the
      // result is 3. Without a blank, npos + 1 gives 0.
      return text::TrimRight(text.substr(0, cursor_), kBlanks).find_last_of(kBlanks) + 1;
    case Move::kWordForward:
      // With only blanks ahead the inner search gives npos, the outer one then does too, and the
      // minimum turns that into the end of the text.
      return std::min(text.find_first_of(kBlanks, text.find_first_not_of(kBlanks, cursor_)),
                      text.size());
    case Move::kUp:
      return start == 0 ? cursor_ : same_column_in(line_start(start - 1));
    case Move::kDown:
      return end == text.size() ? cursor_ : same_column_in(end + 1);
    case Move::kLineStart:
      return start;
    case Move::kLineEnd:
      return end;
    case Move::kTop:
      return 0;
    case Move::kBottom:
      return text.size();
  }
  return cursor_;
}

bool TextArea::handle_key(Key key) {
  key.modifiers &= ~kShift;
  if (key.is(KeyCode::kChar) && key.modifiers == 0) return type(key.character);
  if (key.is(KeyCode::kEnter)) return insert("\n");
  const auto binding = std::ranges::find(kBindings, key, &Binding::key);
  if (binding == std::end(kBindings)) return false;
  if (binding->erases) return erase_to(target(binding->move));
  move_cursor(binding->move);
  return false;
}

bool TextArea::insert(std::string_view text) {
  return commit({.offset = cursor_, .inserted = std::string(text), .cursor_before = cursor_});
}

bool TextArea::type(char32_t character) {
  std::string bytes;
  text::AppendRune(bytes, character);
  // Characters typed in a row grow one edit, so a single undo removes them together. `typing_` is
  // set only after an edit was pushed and is cleared by undo, so there is a last edit to extend.
  if (typing_ && cursor_ == done_.back().offset + done_.back().inserted.size()) {
    done_.back().inserted += bytes;
    apply({.offset = cursor_, .inserted = bytes});
  } else {
    insert(bytes);
  }
  // This has to follow insert(), because commit() clears the flag.
  typing_ = true;
  return true;
}

bool TextArea::erase_to(size_t offset) {
  const auto [from, to] = std::minmax(offset, cursor_);
  return commit(
      {.offset = from, .removed = text_.substr(from, to - from), .cursor_before = cursor_});
}

bool TextArea::commit(Edit edit) {
  // An edit that changes nothing, such as Backspace at the very start, must not use up an undo
  // step or discard what can be redone.
  if (edit.removed.empty() && edit.inserted.empty()) return false;
  // Applied before the move below empties the edit.
  apply(edit);
  if (done_.size() == kHistoryLimit) done_.pop_front();
  done_.push_back(std::move(edit));
  undone_.clear();
  typing_ = false;
  return true;
}

void TextArea::apply(const Edit& edit) {
  text_.replace(edit.offset, edit.removed.size(), edit.inserted);
  cursor_ = edit.offset + edit.inserted.size();
}

bool TextArea::undo() {
  if (done_.empty()) return false;
  const Edit& edit = undone_.emplace_back(std::move(done_.back()));
  done_.pop_back();
  text_.replace(edit.offset, edit.inserted.size(), edit.removed);
  // The cursor returns to where it stood: behind the character after a Backspace, before it after
  // a Delete.
  cursor_ = edit.cursor_before;
  typing_ = false;
  return true;
}

bool TextArea::redo() {
  if (undone_.empty()) return false;
  // No limit check is needed: undo took this edit off `done_`, and a new commit would have emptied
  // `undone_`.
  apply(done_.emplace_back(std::move(undone_.back())));
  undone_.pop_back();
  return true;
}

void TextArea::draw(Buffer& frame, Rect area, const TextAreaLook& look) const {
  // scroll_to relies on this, as it cannot take a size of 0.
  if (area.empty()) return;
  frame.paint(area, look.style);

  const std::vector<std::string_view> lines = text::Split(text_, "\n");
  const std::string_view before = std::string_view(text_).substr(0, cursor_);
  // The newlines before the cursor give its row, so Split must also yield a piece for the empty
  // line behind a final newline.
  const int row = static_cast<int>(std::ranges::count(before, '\n'));
  const int column = text_width(masked(before.substr(line_start(cursor_)), look.mask));
  const int line_count = static_cast<int>(lines.size());
  const int line_width = text_width(masked(lines[row], look.mask));
  first_row_ = scroll_to(first_row_, row, area.height, line_count);
  // The extra column is for a cursor behind the last glyph: a full line of 10 in a width of 10
  // scrolls by 1 to show it.
  first_column_ = scroll_to(first_column_, column, area.width, line_width + 1);

  for (int i = 0; i < std::min(area.height, line_count - first_row_); ++i) {
    draw_scrolled(frame, area.row(i), masked(lines[first_row_ + i], look.mask), first_column_);
  }
  if (empty()) frame.print(area.x, area.y, look.placeholder, look.placeholder_style, area.width);
  // Painted last, so that the cursor's look lies over the text or the placeholder.
  frame.paint(area.row(row - first_row_).columns(column - first_column_, 1), look.cursor);
}

}  // namespace tovak::term
