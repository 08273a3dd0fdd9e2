/*
 * Draws the maintenance tab; the dashboard is mutable because drawing records panel headers and
 * button areas in it.
 */
#pragma once

#include "tolvi/src/operating/state.h"
#include "tolvi/src/state/app_state.h"

namespace tovak::tolvi::operating::maintenance {

void render_maintenance_tab(term::Buffer& frame, term::Rect area, const AppState& app,
                            OperatingState& dashboard, Time now);

}  // namespace tovak::tolvi::operating::maintenance
