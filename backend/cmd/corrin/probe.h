#pragma once

#include <functional>

#include "base/error/error.h"
#include "base/sync/clock.h"

namespace tovak::corrin {

// Asks vozida's status route every 2 s until it answers 200, and returns whether it did in time.
// `missed` is told of each other status code or failure to connect.
bool AwaitVozida(Duration timeout, Clock& clock,
                 const std::function<void(const Result<int>& status)>& missed = {});

}  // namespace tovak::corrin
