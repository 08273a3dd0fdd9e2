// The installer's colours, styles and glyphs, by role.

#pragma once

#include "term/mode.h"
#include "term/widgets.h"

namespace tovak::ferrow::ui {

using namespace term;

// Makes the Linux console's named colours look like the full-colour ones.
inline constexpr Palette kVtPalette = {
    0x1a1d23, 0xef4444, 0x10b981, 0xf59e0b, 0x074c66, 0x6b7280, 0x397085, 0xedeff3,
    0x888888, 0xef4444, 0x2e7d32, 0x8b5cf6, 0xe8f0fe, 0xc3c8d0, 0xdde0e4, 0xffffff,
};

// clang-format off
//                                              Full colour    Linux console  Basic
inline Color brand()           { return by_mode(rgb(0x074c66), kBlue,         kLightBlue); }
inline Color header_text()     { return by_mode(kWhite,        kWhite,        kWhite); }
// In basic mode page and card are both black, so only the border sets a panel apart.
inline Color page()            { return by_mode(rgb(0xedeff3), kGray,         kBlack); }
inline Color card()            { return by_mode(rgb(0xffffff), kWhite,        kBlack); }
inline Color primary_text()    { return by_mode(rgb(0x1a1d23), kBlack,        kWhite); }
// On the Linux console kVtPalette turns magenta into 0x6b7280, the same grey as in full colour.
// Changing that palette entry changes this text.
inline Color secondary_text()  { return by_mode(rgb(0x6b7280), kMagenta,      kGray); }
// Light cyan is likewise 0xdde0e4 in kVtPalette, a pale grey.
inline Color border()          { return by_mode(rgb(0xdde0e4), kLightCyan,    kDarkGray); }
inline Color accent()          { return by_mode(rgb(0x397085), kCyan,         kCyan); }
inline Color success()         { return by_mode(rgb(0x10b981), kGreen,        kGreen); }
inline Color danger()          { return by_mode(rgb(0xef4444), kRed,          kRed); }
inline Color warning()         { return by_mode(rgb(0xf59e0b), kYellow,       kYellow); }
inline Color error_box()       { return by_mode(rgb(0xfee2e2), kGray,         kDarkGray); }
// The same as card() in all three modes, so a warning on a card stands out by its heading and not
// by its fill.
inline Color warning_box()     { return by_mode(rgb(0xffffff), kWhite,        kBlack); }
// Equals page() in full colour, so a dialog leaves the page as it is there. The other modes do
// change: on the console from 0xedeff3 to the darker 0xdde0e4.
inline Color backdrop()        { return by_mode(rgb(0xedeff3), kLightCyan,    kDarkGray); }
inline Color dialog_border()   { return by_mode(rgb(0xe2e8f0), kLightCyan,    kDarkGray); }
inline Color idle_button()     { return by_mode(rgb(0xb9c2d0), kGray,         kDarkGray); }
inline Color progress_bar()    { return by_mode(rgb(0x397085), kBlue,         kLightBlue); }
inline Color progress_track()  { return by_mode(rgb(0xe0e0e0), kGray,         kDarkGray); }
// In full colour this is the grey of secondary_text() and bold makes the difference. Without bold
// the other modes need a stronger colour.
inline Color emphasized_text() { return by_mode(rgb(0x6b7280), kBlack,        kWhite); }

inline std::string_view rule_glyph()           { return by_mode("─", "-"); }
inline std::string_view done_glyph()           { return by_mode("✓", "+"); }
inline std::string_view error_glyph()          { return by_mode("✗", "x"); }
// One character or three, so text after it can't count on a fixed column.
inline std::string_view warning_glyph()        { return by_mode("⚠", "[!]"); }
// A space has no foreground to see; the track's background has to carry it.
inline std::string_view progress_empty_glyph() { return by_mode("░", " "); }
// clang-format on

inline const BorderSet& panel_border_set() { return full_color() ? kRoundedBorder : kAsciiBorder; }

inline std::string_view spinner_glyph(SpinnerState state) {
  return full_color() ? spinner_frame(kBrailleSpinner, state) : spinner_frame(kAsciiSpinner, state);
}

// Bold reads as another colour on a 16-colour terminal, so only full colour gets it.
inline Style bold_in_true_color(Style style) { return emph(style); }

inline Style text_style() { return primary_text(); }
inline Style card_style() { return {primary_text(), card()}; }
inline Style divider_style() { return border(); }
inline Style emphasis_style() { return bold_in_true_color(emphasized_text()); }
// The bar's colour is the foreground and the track's the background, so one style serves both the
// solid and the shaded cells in full colour.
inline Style progress_style() { return {progress_bar(), progress_track()}; }

inline Style selected_row_style() {
  // Bold is not available on 16 colours, so the row is marked by a strong fill with white text.
  return full_color() ? bold_in_true_color({accent(), rgb(0xe8f0fe)}) : Style(kWhite, kCyan);
}

}  // namespace tovak::ferrow::ui
