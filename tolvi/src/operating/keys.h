// The keys that mean the same on every tab.

#pragma once

#include <optional>

#include "term/input.h"

namespace tovak::tolvi::operating {

inline bool activates(term::Key key) { return key.is(term::KeyCode::kEnter) || key.is(' '); }

// True for Tab, false for Shift+Tab, none for every other key.
inline std::optional<bool> tabs_forward(term::Key key) {
  if (key.is(term::KeyCode::kTab)) return true;
  if (key.is(term::KeyCode::kBackTab)) return false;
  return std::nullopt;
}

// The same where Down and Up also move the focus.
inline std::optional<bool> moves_forward(term::Key key) {
  if (key.is(term::KeyCode::kDown)) return true;
  if (key.is(term::KeyCode::kUp)) return false;
  return tabs_forward(key);
}

// True for Left, false for Right: "Enabled" is the left half of every switch.
inline std::optional<bool> switches_on(term::Key key) {
  if (key.is(term::KeyCode::kLeft)) return true;
  if (key.is(term::KeyCode::kRight)) return false;
  return std::nullopt;
}

// In a dialog that has only two buttons.
inline bool switches_button(term::Key key) {
  return switches_on(key).has_value() || tabs_forward(key).has_value();
}

}  // namespace tovak::tolvi::operating
