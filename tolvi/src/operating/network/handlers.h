#pragma once

#include "tolvi/src/handlers/context.h"
#include "tolvi/src/operating/messages.h"
#include "tolvi/src/operating/network/state.h"

namespace tovak::tolvi::operating::network {

// Lets the notice expire, and asks for the configuration until it has come once.
void on_tick(HandlerContext& ctx, NetworkTabState& state);

void handle_key(HandlerContext& ctx, NetworkTabState& state, term::Key key);
void handle_mouse(HandlerContext& ctx, NetworkTabState& state, const term::Mouse& mouse);

// After a failure the form keeps the edits, so that they can be corrected and sent again.
void apply_config_result(HandlerContext& ctx, NetworkTabState& state, NetworkApplyFinished result);

}  // namespace tovak::tolvi::operating::network
