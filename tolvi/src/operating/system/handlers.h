#pragma once

#include "tolvi/src/handlers/context.h"
#include "tolvi/src/operating/system/state.h"

namespace tovak::tolvi::operating::system {

// Asks for the settings unless they are current or on their way.
void maybe_fetch(HandlerContext& ctx, SystemTabState& state);
// Also tells the header, which shows the time and how the web console is reached.
void apply_config_loaded(AppState& app, SystemTabState& state, const OsConfig& config);

// Both do nothing while a request runs, so there is never a second one.
void handle_key(HandlerContext& ctx, SystemTabState& state, term::Key key);
void handle_mouse(HandlerContext& ctx, SystemTabState& state, const term::Mouse& mouse);

}  // namespace tovak::tolvi::operating::system
