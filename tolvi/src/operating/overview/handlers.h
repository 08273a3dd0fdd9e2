#pragma once

#include "tolvi/src/handlers/context.h"
#include "tolvi/src/operating/messages.h"
#include "tolvi/src/operating/overview/state.h"

namespace tovak::tolvi::operating::overview {

// Starts a cycle of requests 5 s after the last one ended. vozida, whose connectivity check is
// slow, is asked only every 30 s.
void maybe_fetch(HandlerContext& ctx, OverviewTabState& state);
void apply_overview_data(HandlerContext& ctx, OverviewTabState& state,
                         const OverviewDataLoaded& data);

}  // namespace tovak::tolvi::operating::overview
