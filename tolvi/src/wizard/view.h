// What the wizard's screens draw alike.

#pragma once

#include <string>
#include <string_view>

#include "tolvi/src/state/app_state.h"
#include "tolvi/src/ui/kit/kit.h"
#include "tolvi/src/ui/kit/page.h"
#include "tolvi/src/ui/kit/step_layout.h"

namespace tovak::tolvi::wizard {

using namespace ui;

// The rows for the key hints at the bottom of the wizard's area.
Rect hint_band(Rect area);
KeyHint exit_hint(const AppState& app);
// On two rows where one is too short and there are two.
void render_hints(Buffer& frame, Rect band, const KeyHints& hints,
                  Color background = theme::surface_bg());

// The card that a screen lies on. It has margins where there is room. Returns the inner area.
Rect wizard_card(Buffer& frame, Rect area);

// The blank rows between the parts of a screen: one, or none where the area is cramped.
inline int gap_rows(Rect area) { return area.height > 12 ? 1 : 0; }

// The layout's content, indented and with a gap on top.
Rect step_body(const StepLayout& layout);

// Cuts rows off the bottom of `area`, and returns them.
Rect take_bottom(Rect& area, int rows);

void render_spinner(Buffer& frame, Rect area, std::string_view label, SpinnerState spinner);

// The rows that render_alert needs to show all of the message.
int alert_height(AlertKind kind, std::string_view message, int width);

// One mask glyph for each character.
std::string masked(std::string_view secret);

}  // namespace tovak::tolvi::wizard
