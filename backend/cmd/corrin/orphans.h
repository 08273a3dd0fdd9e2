#pragma once

#include "base/sync/clock.h"

namespace tovak::corrin {

// Ends every vozida and korvend that an earlier corrin left running, and korvend's components.
void ReapOrphans(Clock& clock);

}  // namespace tovak::corrin
