#pragma once

#include "tolvi/src/handlers/context.h"
#include "tolvi/src/operating/maintenance/state.h"

namespace tovak::tolvi::operating::maintenance {

// Asks for the status 5 s after it last arrived, and at once after a failure.
void maybe_fetch(HandlerContext& ctx, MaintenanceTabState& state);

void handle_key(HandlerContext& ctx, MaintenanceTabState& state, term::Key key);
void handle_mouse(HandlerContext& ctx, MaintenanceTabState& state, const term::Mouse& mouse);

}  // namespace tovak::tolvi::operating::maintenance
