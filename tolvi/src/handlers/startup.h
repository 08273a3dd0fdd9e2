// Finding out where the appliance stands, and asking until it answers.

#pragma once

#include "tolvi/src/handlers/context.h"

namespace tovak::tolvi::handlers {

// Shows the loading screen and asks for the stage. Ends in one of DaemonStatus, ServiceUnavailable
// and StartupFailed.
void init(HandlerContext& ctx);

// Shows the failure and tries again much later.
void report_startup_failure(HandlerContext& ctx, std::string_view error);

// Names the service on the loading screen and tries again soon.
void wait_for_service(HandlerContext& ctx, UnavailableService service);

// Ends in WebUiAddress.
void fetch_web_ui_address(HandlerContext& ctx);

}  // namespace tovak::tolvi::handlers
