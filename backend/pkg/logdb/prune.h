#pragma once

#include "backend/pkg/logdb/logdb.h"

namespace tovak::logdb {

// Deletes the lines that have outlived the retention, then the oldest of the rest until the file
// is under its cap. It works on a connection of its own and logs its failures.
void Prune(const Context& ctx, const Config& config, Time now);

}  // namespace tovak::logdb
