// Every decorative glyph: Unicode in full colour, ASCII elsewhere.

#pragma once

#include <string_view>

#include "term/mode.h"
#include "term/widgets.h"

namespace tovak::tolvi::ui::symbols {

// The mode is asked on each call and nothing is kept here, as in the other functions below. The
// result refers to one of two namespace constants, so no glyphs are copied.
inline const term::BorderSet& border_set() {
  return term::full_color() ? term::kRoundedBorder : term::kAsciiBorder;
}

// The same state picks a frame from either table. The unqualified spinner_frame is found through
// its argument's namespace, term.
inline std::string_view spinner(term::SpinnerState state) {
  return term::full_color() ? spinner_frame(term::kBrailleSpinner, state)
                            : spinner_frame(term::kAsciiSpinner, state);
}

// clang-format off
inline std::string_view horizontal_line()     { return term::by_mode("─", "-"); }
// The escapes spell out U+FE0F, an invisible selector that asks for the emoji form of the
// character before it. One symbol is thus two code points here, and three in ASCII.
inline std::string_view checkbox_checked()    { return term::by_mode("\u2611\ufe0f", "[x]"); }
inline std::string_view checkbox_unchecked()  { return term::by_mode("\u2b1c\ufe0f", "[ ]"); }
// The ASCII form takes three columns for one glyph, so text placed after an icon must be laid out
// from the string in use and not from a fixed offset.
inline std::string_view info_icon()           { return term::by_mode("ℹ", "[i]"); }
inline std::string_view warning_icon()        { return term::by_mode("⚠", "[!]"); }
inline std::string_view success_icon()        { return term::by_mode("✓", "+"); }
inline std::string_view error_icon()          { return term::by_mode("✗", "x"); }
inline std::string_view radio_selected()      { return term::by_mode("●", "(*)"); }
// Falls back to the same "(*)" as radio_selected, so the two differ in full colour only.
inline std::string_view radio_grid_selected() { return term::by_mode("◉", "(*)"); }
inline std::string_view radio_unselected()    { return term::by_mode("○", "( )"); }
inline std::string_view section_expanded()    { return term::by_mode("▾", "v"); }
inline std::string_view section_collapsed()   { return term::by_mode("▸", ">"); }
// Shares ">" with section_collapsed outside full colour.
inline std::string_view accordion_collapsed() { return term::by_mode("▶", ">"); }
inline std::string_view stepper_dot()         { return term::by_mode("⬤", "*"); }
// One column in both modes, so that a fill can repeat it over any width.
inline std::string_view stepper_link()        { return term::by_mode("━", "="); }
inline std::string_view bar_filled()          { return term::by_mode("█", "#"); }
inline std::string_view bar_empty()           { return term::by_mode("░", "."); }
inline std::string_view missing_value()       { return term::by_mode("—", "-"); }
inline std::string_view pending()             { return term::by_mode("◐", "(~)"); }
inline std::string_view search()              { return term::by_mode("⌕", "[?]"); }
inline std::string_view waiting()             { return term::by_mode("◯", "-"); }
inline std::string_view launch_title()        { return term::by_mode("🚀 Launch", "Launch"); }
inline std::string_view mask()                { return term::by_mode("•", "*"); }
inline std::string_view more_above()          { return term::by_mode("▲", "^"); }
inline std::string_view more_below()          { return term::by_mode("▼", "v"); }
// clang-format on

}  // namespace tovak::tolvi::ui::symbols
