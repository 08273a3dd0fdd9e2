#pragma once

#include "tolvi/src/operating/state.h"
#include "tolvi/src/state/app_state.h"

namespace tovak::tolvi::operating {

// The tab bar, the active tab and the key hints. Records where the mouse can hit.
void render_operating(term::Buffer& frame, term::Rect area, const AppState& app,
                      OperatingState& state, Time now);

}  // namespace tovak::tolvi::operating
