#pragma once

#include "tolvi/src/operating/state.h"
#include "tolvi/src/state/app_state.h"

namespace tovak::tolvi::operating::system {

inline constexpr std::string_view kWebUiExposed = "Port 8080 is exposed on all network interfaces.";

void render_system_tab(term::Buffer& frame, term::Rect area, const AppState& app,
                       OperatingState& dashboard);

// The open dialog, if there is one, over the whole dimmed screen.
void modal_overlay(term::Buffer& frame, const AppState& app, OperatingState& dashboard);

}  // namespace tovak::tolvi::operating::system
