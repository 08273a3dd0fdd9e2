#pragma once

#include "tolvi/src/handlers/context.h"
#include "tolvi/src/operating/system/state.h"

namespace tovak::tolvi::operating::system {

// The open dialog's Apply or Confirm. Invalid input only shows its errors; a dialog that would
// change nothing may just close; otherwise the tab is busy until the request ends.
void submit(HandlerContext& ctx, SystemTabState& state);

}  // namespace tovak::tolvi::operating::system
