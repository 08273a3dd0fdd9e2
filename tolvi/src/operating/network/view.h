/*
 * Draws the network tab; the dashboard is mutable because drawing records click areas in it.
 */
#pragma once

#include "tolvi/src/operating/state.h"
#include "tolvi/src/state/app_state.h"

namespace tovak::tolvi::operating::network {

void render_network_tab(term::Buffer& frame, term::Rect area, const AppState& app,
                        OperatingState& dashboard);

}  // namespace tovak::tolvi::operating::network
