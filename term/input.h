// What the operator does, and how it is read from a terminal's bytes.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tovak::term {

// A set of the bits below, which are the ones that terminals report.
using Modifiers = uint8_t;
inline constexpr Modifiers kShift = 1 << 0;
inline constexpr Modifiers kAlt = 1 << 1;
inline constexpr Modifiers kControl = 1 << 2;

enum class KeyCode : uint8_t {
  kChar,
  kEnter,
  kEsc,
  kTab,
  kBackTab,  // Shift+Tab.
  kBackspace,
  kDelete,
  kInsert,
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPageUp,
  kPageDown,
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
};

// A key press; releases are never reported. A capital letter comes with kShift, and a letter with
// kControl is lower-case.
struct Key {
  KeyCode code = KeyCode::kChar;
  char32_t character = 0;  // Only with kChar.
  Modifiers modifiers = 0;

  constexpr Key(KeyCode key, Modifiers held = 0) : code(key), modifiers(held) {}
  constexpr Key(char32_t typed, Modifiers held = 0) : character(typed), modifiers(held) {}

  // These two do not look at the modifiers, as == does.
  constexpr bool is(KeyCode key) const { return code == key; }
  constexpr bool is(char32_t typed) const { return code == KeyCode::kChar && character == typed; }
  constexpr bool has(Modifiers held) const { return (modifiers & held) == held; }

  friend constexpr bool operator==(Key, Key) = default;
};

enum class MouseKind : uint8_t {
  kDown,
  kUp,
  kDrag,
  kMoved,
  kScrollUp,
  kScrollDown,
  kScrollLeft,
  kScrollRight,
};

enum class MouseButton : uint8_t { kLeft, kMiddle, kRight, kNone };

struct Mouse {
  MouseKind kind = MouseKind::kMoved;
  MouseButton button = MouseButton::kNone;
  int column = 0, row = 0;  // From 0.
  Modifiers modifiers = 0;

  friend bool operator==(const Mouse&, const Mouse&) = default;
};

// The bytes as the terminal sent them, up to a mebibyte.
struct Paste {
  std::string text;

  friend bool operator==(const Paste&, const Paste&) = default;
};

using Event = std::variant<Key, Mouse, Paste>;

// Turns bytes into events, however they are cut into pieces. A sequence that means nothing to it is
// swallowed whole, so that no part of one is ever taken for typing.
class InputDecoder {
 public:
  void feed(std::string_view bytes);
  // The next event that is complete.
  std::optional<Event> next();

  // Once next() has no more: what is left is the start of something. Only time tells the Esc key
  // from the start of a sequence, so the reader calls give_up() when the rest does not follow.
  bool incomplete() const { return pasting() || position_ < bytes_.size(); }
  bool pasting() const { return paste_.has_value(); }
  std::optional<Event> give_up();

 private:
  std::string_view unread() const { return std::string_view(bytes_).substr(position_); }
  std::optional<Event> continue_paste();

  std::string bytes_;
  size_t position_ = 0;
  std::optional<Paste> paste_;
};

}  // namespace tovak::term
