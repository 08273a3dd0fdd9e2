#pragma once

#include <cstdint>

#include "base/sync/clock.h"

namespace tovak::clock {

// The wall-clock time of `source`, less the seconds by which that is known to run ahead.
inline Time Now(const Clock& source = SystemClock(), int32_t offset_seconds = 0) {
  return source.Now() - std::chrono::seconds(offset_seconds);
}

}  // namespace tovak::clock
