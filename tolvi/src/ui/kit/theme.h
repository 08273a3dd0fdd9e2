// Every colour and text style, by its role: dark slate on white cards, with a teal accent.

#pragma once

#include "term/mode.h"
#include "term/style.h"

namespace tovak::tolvi::ui {

using namespace term;

namespace theme {

// What the named colours look like on the Linux console. Its backgrounds can only be entries 0 to
// 7, which is why the border grey is there twice: as magenta, and as light cyan.
inline constexpr Palette kVtPalette = {
    0x1a1d23, 0xef4444, 0x10b981, 0xf59e0b, 0x074c66, 0xdde0e4, 0x397085, 0xffffff,
    0x888888, 0xef4444, 0x2e7d32, 0x8b5cf6, 0x3662e3, 0xc3c8d0, 0xdde0e4, 0xffffff,
};

// clang-format off
//                                                   Full colour    Linux console  Basic
inline Color text_primary_color()   { return by_mode(rgb(0x1a1d23), kBlack,        kWhite); }
// Differs from text_muted_color in the basic column only: kGray against kDarkGray.
inline Color text_secondary_color() { return by_mode(rgb(0x6b7280), kDarkGray,     kGray); }
inline Color text_muted_color()     { return by_mode(rgb(0x6b7280), kDarkGray,     kDarkGray); }
// Light magenta is entry 13 of kVtPalette, 0xc3c8d0, which is close to the full-colour value.
// Changing that entry also changes card_border_color.
inline Color text_disabled_color()  { return by_mode(rgb(0xc4c0c0), kLightMagenta, kDarkGray); }
inline Color placeholder_color()    { return by_mode(rgb(0x787878), kDarkGray,     kDarkGray); }
inline Color slate_color()          { return by_mode(rgb(0x647080), kDarkGray,     kGray); }

// Entry 6 of the palette is this same 0x397085, so the console shows the exact accent.
inline Color primary()              { return by_mode(rgb(0x397085), kCyan,         kCyan); }
// Blue is entry 4, again the exact value. The basic column has the lighter blue, which has to be
// read on the black of card_bg.
inline Color primary_dark()         { return by_mode(rgb(0x074c66), kBlue,         kLightBlue); }
inline Color info_color()           { return by_mode(rgb(0x397085), kCyan,         kCyan); }
inline Color success_color()        { return by_mode(rgb(0x10b981), kGreen,        kGreen); }
inline Color warning_color()        { return by_mode(rgb(0xf59e0b), kYellow,       kYellow); }
inline Color error_color()          { return by_mode(rgb(0xef4444), kRed,          kRed); }

// Light cyan is entry 14, the exact 0xdde0e4. That entry serves for a foreground such as this;
// dim_bg needs the same grey as a background and takes it from entry 5.
inline Color divider_color()        { return by_mode(rgb(0xdde0e4), kLightCyan,    kDarkGray); }
inline Color modal_border_color()   { return by_mode(rgb(0xe2e8f0), kLightCyan,    kDarkGray); }
inline Color card_border_color()    { return by_mode(rgb(0xc3c8d0), kLightMagenta, kDarkGray); }
// The same grey as the divider in full colour, but darker on the console: entry 8 is 0x888888.
inline Color input_border_color()   { return by_mode(rgb(0xdde0e4), kDarkGray,     kDarkGray); }

// Console kGray is entry 7, which the palette makes pure white. Cards, surfaces, disabled and
// error backgrounds therefore look alike there, and only borders and text tell them apart.
inline Color card_bg()              { return by_mode(rgb(0xffffff), kGray,         kBlack); }
inline Color surface_bg()           { return by_mode(rgb(0xedeff3), kGray,         kBlack); }
inline Color bg_disabled()          { return by_mode(rgb(0xdde0e4), kGray,         kDarkGray); }
inline Color hero_block_bg()        { return by_mode(rgb(0xe8f0fe), kGray,         kDarkGray); }
inline Color error_bg()             { return by_mode(rgb(0xfee2e2), kGray,         kDarkGray); }
// Magenta is entry 5, 0xdde0e4: one of the eight entries that a console background can use.
inline Color dim_bg()               { return by_mode(rgb(0xdde0e4), kMagenta,      kDarkGray); }
inline Color gauge_filled()         { return by_mode(rgb(0x074c66), kBlue,         kBlue); }
inline Color gauge_unfilled()       { return by_mode(rgb(0xdde0e4), kGray,         kGray); }
// clang-format on

using term::emph;

// A lone Color becomes a Style that names no background, so this text can be drawn on a card, an
// alert or a tinted area alike.
inline Style text_primary() { return text_primary_color(); }
inline Style heading() { return emph(text_primary_color()); }
inline Style subtitle() { return text_secondary_color(); }
inline Style tab_inactive() { return text_secondary_color(); }
inline Style button_disabled() { return text_secondary_color(); }
inline Style modal_description_style() { return text_secondary_color(); }
inline Style help_desc() { return text_secondary_color(); }
inline Style border() { return divider_color(); }
// Names both colours, since it fills an area as well as styling the text in it.
inline Style card_style() { return {text_primary_color(), card_bg()}; }

// The two-value by_mode gives the console and basic terminals the same pair, white on cyan. On the
// console this turns the usual dark text light; in full colour the text keeps its slate and only
// the background changes.
inline Style list_selected() {
  return emph({by_mode(rgb(0x1a1d23), kWhite), by_mode(rgb(0xe8f0fe), kCyan)});
}

}  // namespace theme
}  // namespace tovak::tolvi::ui
