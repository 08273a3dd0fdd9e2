// Colours, and styles that patch the cells they are applied to.

#pragma once

#include <cstdint>

namespace tovak::term {

// The default is no colour at all: as part of a style it leaves a cell's colour as it is.
class Color {
 public:
  enum class Kind : uint8_t { kNone, kDefault, kNamed, kRgb };

  constexpr Color() = default;

  // Whatever the terminal shows when it is told nothing.
  static constexpr Color terminal_default() { return {Kind::kDefault, 0}; }
  // One of the terminal's 16 colours, 0 to 15.
  static constexpr Color named(uint8_t palette_entry) {
    return {Kind::kNamed, palette_entry & 0xfu};
  }
  static constexpr Color rgb(uint32_t rrggbb) { return {Kind::kRgb, rrggbb}; }

  constexpr Kind kind() const { return static_cast<Kind>(bits_ >> 24); }
  // The palette entry, or 0xrrggbb.
  constexpr uint32_t value() const { return bits_ & 0xffffff; }

  constexpr explicit operator bool() const { return kind() != Kind::kNone; }
  friend constexpr bool operator==(Color, Color) = default;

 private:
  constexpr Color(Kind kind, uint32_t value)
      : bits_(static_cast<uint32_t>(kind) << 24 | (value & 0xffffff)) {}

  uint32_t bits_ = 0;
};

constexpr Color rgb(uint32_t rrggbb) { return Color::rgb(rrggbb); }

inline constexpr Color kBlack = Color::named(0);
inline constexpr Color kRed = Color::named(1);
inline constexpr Color kGreen = Color::named(2);
inline constexpr Color kYellow = Color::named(3);
inline constexpr Color kBlue = Color::named(4);
inline constexpr Color kMagenta = Color::named(5);
inline constexpr Color kCyan = Color::named(6);
inline constexpr Color kGray = Color::named(7);
inline constexpr Color kDarkGray = Color::named(8);
inline constexpr Color kLightRed = Color::named(9);
inline constexpr Color kLightGreen = Color::named(10);
inline constexpr Color kLightYellow = Color::named(11);
inline constexpr Color kLightBlue = Color::named(12);
inline constexpr Color kLightMagenta = Color::named(13);
inline constexpr Color kLightCyan = Color::named(14);
inline constexpr Color kWhite = Color::named(15);

// A set of the bits below.
using Attributes = uint8_t;
inline constexpr Attributes kBold = 1 << 0;
inline constexpr Attributes kDim = 1 << 1;
inline constexpr Attributes kItalic = 1 << 2;
inline constexpr Attributes kUnderline = 1 << 3;
inline constexpr Attributes kBlink = 1 << 4;
inline constexpr Attributes kReverse = 1 << 5;

// A change to a cell's look; what it does not name stays. A colour converts to the style that
// writes in it, and Style(kWhite).on(kBlue).with(kBold) says more.
struct Style {
  Color foreground;
  Color background;
  Attributes added = 0;
  Attributes removed = 0;

  constexpr Style() = default;
  constexpr Style(Color text, Color behind = {}) : foreground(text), background(behind) {}

  // This style, then `later`.
  constexpr Style patch(Style later) const {
    Style both(later.foreground ? later.foreground : foreground,
               later.background ? later.background : background);
    both.added = (added & ~later.removed) | later.added;
    both.removed = (removed & ~later.added) | later.removed;
    return both;
  }

  constexpr Style on(Color behind) const { return patch({Color(), behind}); }
  constexpr Style with(Attributes attributes) const {
    Style change;
    change.added = attributes;
    return patch(change);
  }
  constexpr Style without(Attributes attributes) const {
    Style change;
    change.removed = attributes;
    return patch(change);
  }

  friend constexpr bool operator==(Style, Style) = default;
};

// The style that changes nothing but the background.
constexpr Style on(Color background) { return Style().on(background); }

}  // namespace tovak::term
