/*
 * Decodes a terminal's byte stream into key, mouse and paste events. feed() appends bytes, and
 * next() has read_token() judge what lies at the front, then moves position_ past it until an
 * event turns up or more bytes are needed. The read_ functions find where a token ends, while
 * event_of(), key_of() and mouse_of() give it a meaning. A paste bypasses the tokens: while paste_
 * is set, bytes go to its text until the end marker or give_up().
 */
#include "term/input.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#include "base/text/text.h"
#include "term/layout.h"

namespace tovak::term {
namespace {

using enum KeyCode;

constexpr char kEscape = '\x1b';
constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";
// Bytes of a paste beyond this are consumed but not kept.
constexpr size_t kMaxPaste = 1 << 20;
constexpr size_t kMaxSequence = 1 << 16;  // A line full of noise must not fill the memory.

// What lies at the front of some bytes. Size 0 asks for more of them; a size without an event is
// something to swallow.
struct Token {
  size_t size = 0;
  std::optional<Event> event = std::nullopt;
};

constexpr std::pair<char, KeyCode> kLetterKeys[] = {
    {'A', kUp},  {'B', kDown}, {'C', kRight}, {'D', kLeft}, {'H', kHome},
    {'F', kEnd}, {'P', kF1},   {'Q', kF2},    {'R', kF3},   {'S', kF4},
};

constexpr std::pair<int, KeyCode> kTildeKeys[] = {
    {1, kHome}, {2, kInsert}, {3, kDelete}, {4, kEnd},  {5, kPageUp}, {6, kPageDown}, {7, kHome},
    {8, kEnd},  {11, kF1},    {12, kF2},    {13, kF3},  {14, kF4},    {15, kF5},      {17, kF6},
    {18, kF7},  {19, kF8},    {20, kF9},    {21, kF10}, {23, kF11},   {24, kF12},
};

constexpr std::pair<char, KeyCode> kConsoleKeys[] = {
    {'A', kF1}, {'B', kF2}, {'C', kF3}, {'D', kF4}, {'E', kF5},
};

constexpr std::pair<char32_t, KeyCode> kControlKeys[] = {
    {'\r', kEnter}, {'\t', kTab}, {'\b', kBackspace}, {0x7f, kBackspace}, {kEscape, kEsc},
};

template <typename T, size_t N>
std::optional<Key> look_up(const std::pair<T, KeyCode> (&table)[N], T name, Modifiers held = 0) {
  for (const auto& [candidate, code] : table) {
    if (candidate == name) return Key(code, held);
  }
  return std::nullopt;
}

std::optional<Key> key_of(char32_t rune, Modifiers held) {
  // Must come before the table, which would make this a plain kTab.
  if (rune == '\t' && (held & kShift)) return Key(kBackTab, held);
  // Must come before the control range below, where '\r', being 13, would turn into Ctrl+M.
  if (auto key = look_up(kControlKeys, rune, held)) return key;
  if (rune == 0) return Key(' ', held | kControl);
  if (rune <= 26) return Key('a' + rune - 1, held | kControl);
  // The codes 0x1c to 0x1f are left: 0x1c + '@' is 0x5c, so it reads as Ctrl and a backslash.
  if (rune < ' ') return Key('@' + rune, held | kControl);
  const bool surrogate = rune >= 0xd800 && rune <= 0xdfff;
  // A number in an escape sequence can name any code, so these need refusing even though the input
  // is not typed text.
  if ((rune >= 0x80 && rune <= 0x9f) || surrogate || rune > 0x10ffff) return std::nullopt;
  if (rune >= 'A' && rune <= 'Z') {
    return Key(held & kControl ? rune - 'A' + 'a' : rune, held | kShift);
  }
  return Key(rune, held);
}

// The leading one bits of a first byte give the length in UTF-8: 0xc3 has two, so alone it waits
// for another byte. If a byte that is no continuation follows, waiting is pointless and the
// decoder treats it as invalid.
bool is_cut_off_character(std::string_view bytes) {
  const size_t size = std::countl_one(static_cast<unsigned char>(bytes[0]));
  return size >= 2 && size <= 4 && bytes.size() < size &&
         std::ranges::all_of(bytes.substr(1), [](char byte) { return (byte & 0xc0) == 0x80; });
}

Token read_character(std::string_view bytes, Modifiers held) {
  if (is_cut_off_character(bytes)) return {};
  const text::Rune rune = text::DecodeRune(bytes);
  if (!rune.valid) return {rune.size};
  return {rune.size, key_of(rune.value, held)};
}

// All three encodings carry the same code, and positions that count from 1.
std::optional<Mouse> mouse_of(int code, int column, int row, bool released) {
  constexpr int kMotion = 32, kWheel = 64, kOtherButtons = 128;
  if (code < 0 || code >= kOtherButtons) return std::nullopt;
  // Bits 0 and 1 are the button, bits 2 to 4 the modifiers in the order of kShift, kAlt and
  // kControl. Code 18 is 16 + 2: the right button with kControl.
  Mouse mouse{.kind = MouseKind::kDown,
              .button = static_cast<MouseButton>(code & 3),
              .column = std::clamp(column - 1, 0, Rect::kLimit),
              .row = std::clamp(row - 1, 0, Rect::kLimit),
              .modifiers = static_cast<Modifiers>(code >> 2 & 7)};
  const bool no_button = mouse.button == MouseButton::kNone;
  if (code & kWheel) {
    // Relies on the four scroll kinds being consecutive in MouseKind: code 65 is 64 + 1, hence
    // kScrollDown.
    mouse.kind = static_cast<MouseKind>(std::to_underlying(MouseKind::kScrollUp) + (code & 3));
    mouse.button = MouseButton::kNone;
  } else if (code & kMotion) {
    mouse.kind = no_button ? MouseKind::kMoved : MouseKind::kDrag;
  } else if (released || no_button) {
    mouse.kind = MouseKind::kUp;
  }
  return mouse;
}

// The first three numbers of "1;5", with 0 for each that is absent; none if it holds anything else.
std::optional<std::array<int, 3>> read_numbers(std::string_view parameters) {
  std::array<int, 3> numbers{};
  size_t count = 0;
  for (std::string_view piece : text::Split(parameters, ";", numbers.size())) {
    auto number = piece.empty() ? 0 : text::ToInt(piece);
    // Private replies such as "?62;4" fail here and are swallowed without an event.
    if (!number || *number < 0) return std::nullopt;
    numbers[count++] = *number;
  }
  return numbers;
}

std::optional<Event> event_of(std::string_view parameters, char final) {
  const bool sgr_mouse = parameters.starts_with('<');
  const auto numbers = read_numbers(parameters.substr(sgr_mouse ? 1 : 0));
  if (!numbers) return std::nullopt;
  const auto [first, second, third] = *numbers;
  if (sgr_mouse) {
    if (final != 'M' && final != 'm') return std::nullopt;
    return mouse_of(first, second, third, final == 'm');
  }
  // The parameter is the set of modifiers plus 1: in "1;5C", 5 - 1 is 4, kControl. An absent one
  // reads as 0 and means none.
  const Modifiers held = std::max(second - 1, 0) & (kShift | kAlt | kControl);
  switch (final) {
    case 'M':
      // This encoding adds 32 to the code, so 97 stands for 65.
      return mouse_of(first - 32, second, third, false);
    case 'Z':
      return Key(kBackTab, held | kShift);
    case 'u':
      return key_of(first, held);
    case '~':
      // In "27;6;90~" the key is the third number: 90 is 'Z' and 6 - 1 is kShift and kControl,
      // which key_of() turns into a lower-case 'z' with both.
      return first == 27 ? key_of(third, held) : look_up(kTildeKeys, first, held);
    default:
      // A larger first number belongs to something else: "12;40R" is a cursor position report, not
      // F3.
      return first <= 1 ? look_up(kLetterKeys, final, held) : std::nullopt;
  }
}

// ESC [ or ESC O, then parameters and a final byte.
Token read_sequence(std::string_view bytes) {
  for (size_t i = 2; i < bytes.size(); ++i) {
    if (bytes[i] < ' ' || bytes[i] > '~') return {i};  // Broken off; this byte is something new.
    if (bytes[i] >= '@') return {i + 1, event_of(bytes.substr(2, i - 2), bytes[i])};
  }
  return {};
}

Token read_old_mouse_report(std::string_view bytes) {
  if (bytes.size() < 6) return {};
  // Each value is sent with 32 added. The cast keeps bytes from 0x80 up positive: 0xe8 gives 200,
  // column 199 from 0.
  const auto value = [bytes](size_t i) { return static_cast<unsigned char>(bytes[i]) - 32; };
  return {6, mouse_of(value(3), value(4), value(5), false)};
}

// A terminal's own message, which ends in BEL or in ESC and a backslash.
Token read_string(std::string_view bytes) {
  const size_t end = bytes.find_first_of("\a\x1b", 2);
  if (end == bytes.npos) return {};
  if (bytes[end] == '\a') return {end + 1};
  if (end + 1 == bytes.size()) return {};
  // An ESC without the backslash breaks the string off and stays unread, as it may begin the next
  // sequence.
  return {bytes[end + 1] == '\\' ? end + 2 : end};
}

Token read_token(std::string_view bytes) {
  if (bytes[0] != kEscape) return read_character(bytes, 0);
  if (bytes.size() == 1) return {};
  // The fixed forms go before read_sequence(), which would take 'M' or the second '[' for a final
  // byte and leave the rest to be read as typing.
  if (bytes.starts_with("\x1b[M")) return read_old_mouse_report(bytes);
  if (bytes.starts_with("\x1b[[")) {
    return bytes.size() < 4 ? Token{} : Token{4, look_up(kConsoleKeys, bytes[3])};
  }
  if (bytes.starts_with("\x1bOM")) return {3, Key(kEnter)};  // The keypad's.
  if (bytes[1] == '[' || bytes[1] == 'O') return read_sequence(bytes);
  if (std::string_view("]P_^X").contains(bytes[1])) return read_string(bytes);
  if (bytes[1] == '\t') return {2, Key(kBackTab, kShift)};  // The Linux console's.
  // Takes one ESC and leaves the other, so "\x1b\x1b[A" reads as Esc, then Up.
  if (bytes[1] == kEscape) return {1, Key(kEsc)};

  Token token = read_character(bytes.substr(1), kAlt);
  // Counts the ESC as well. Size 0 must stay 0, since it asks for more bytes.
  if (token.size > 0) ++token.size;
  return token;
}

}  // namespace

void InputDecoder::feed(std::string_view bytes) {
  // Consumed bytes are dropped here, which invalidates any earlier view from unread().
  bytes_.erase(0, std::exchange(position_, 0));
  bytes_ += bytes;
}

std::optional<Event> InputDecoder::next() {
  while (!unread().empty()) {
    // Must come before read_token(), which would swallow the marker as an unknown key. A marker
    // cut in two waits there for its final byte.
    if (!paste_ && unread().starts_with(kPasteStart)) {
      position_ += kPasteStart.size();
      paste_ = Paste();
    }
    if (paste_) return continue_paste();

    Token token = read_token(unread());
    // Past the limit, give_up() discards everything unread.
    if (token.size == 0) return unread().size() > kMaxSequence ? give_up() : std::nullopt;
    position_ += token.size;
    if (token.event) return std::move(token.event);
  }
  return std::nullopt;
}

std::optional<Event> InputDecoder::continue_paste() {
  const std::string_view rest = unread();
  const size_t end = rest.find(kPasteEnd);
  // The last few bytes may be the start of the end marker.
  const size_t certain =
      end != rest.npos ? end : rest.size() - std::min(rest.size(), kPasteEnd.size() - 1);
  paste_->text += rest.substr(0, std::min(certain, kMaxPaste - paste_->text.size()));
  // Advances by all of it, even where the limit kept part out of the text.
  position_ += certain;
  if (end == rest.npos) return std::nullopt;
  position_ += kPasteEnd.size();
  return std::exchange(paste_, std::nullopt);
}

std::optional<Event> InputDecoder::give_up() {
  const std::string_view rest = unread();
  // Marks everything as read; `rest` stays valid because bytes_ itself is untouched until the next
  // feed().
  position_ = bytes_.size();
  if (paste_) {
    paste_->text += rest.substr(0, kMaxPaste - paste_->text.size());
    return std::exchange(paste_, std::nullopt);
  }
  // Any other remainder, such as "\x1b[1;", is dropped rather than taken for typing.
  if (rest == "\x1b") return Key(kEsc);
  return std::nullopt;
}

}  // namespace tovak::term
