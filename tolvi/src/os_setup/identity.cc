/*
 * Handles keys and clicks for the hostname and the two password fields. True means that the event
 * was used up here, false that it is left to the caller. Both handlers rely on the last draw,
 * whose input areas give the number of fields and the targets for clicks.
 */
#include "tolvi/src/framework/hit.h"
#include "tolvi/src/os_setup/steps.h"

namespace tovak::tolvi::os_setup::identity {
namespace {

void move_focus(IdentityState& state, bool forward) {
  // The values of IdentityFocus serve as indexes into the input areas, so both must keep the same
  // order.
  const size_t inputs = state.drawn.input_areas.size();
  state.focus = IdentityFocus(step_index(std::to_underlying(state.focus), inputs, forward));
}

}  // namespace

bool handle_key(IdentityState& state, term::Key key) {
  // Tested before the input sees the key, so it works in every field.
  if (key == term::Key(term::KeyCode::kF2)) {
    state.show_password = !state.show_password;
    return true;
  }
  switch (const KeyOutcome outcome = state.input(state.focus).handle_key(key)) {
    case KeyOutcome::kIgnored:
    case KeyOutcome::kHandled:
      break;
    case KeyOutcome::kActivate:
      if (state.focus == IdentityFocus::kConfirmPassword) {
        // On the last field, a complete form passes the key on, while an incomplete one only
        // records the attempt.
        if (state.can_proceed()) return false;
        state.submit_attempted = true;
      } else {
        move_focus(state, true);
      }
      break;
    case KeyOutcome::kFocusNext:
    case KeyOutcome::kFocusPrev:
      move_focus(state, outcome == KeyOutcome::kFocusNext);
      break;
    case KeyOutcome::kCancel:
      // In the first field Backspace is used up without effect, while any other cancelling key is
      // passed on.
      if (state.focus == IdentityFocus::kHostname) return key.is(term::KeyCode::kBackspace);
      move_focus(state, false);
      break;
  }
  return true;
}

bool handle_mouse(IdentityState& state, const term::Mouse& mouse) {
  // The areas are in page coordinates, so the mouse position is converted before it is compared.
  const term::Mouse on_page = state.drawn.viewport.to_page(mouse);
  // The toggle lies inside the password's area, and so comes first.
  if (clicked(on_page, state.drawn.show_toggle_area)) {
    state.show_password = !state.show_password;
    return true;
  }
  const auto index = clicked_index(on_page, state.drawn.input_areas);
  if (index) state.focus = IdentityFocus(*index);
  return index.has_value();
}

}  // namespace tovak::tolvi::os_setup::identity
