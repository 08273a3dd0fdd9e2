// The cap on the log directory. Directories named "logdb" are no part of it: the database has a
// cap of its own.

#pragma once

#include <cstdint>
#include <string>

#include "base/error/error.h"

namespace tovak::logmanager {

Result<int64_t> CalculateTotalSize(const std::string& dir);

// Above the cap, deletes compressed and numbered backups, oldest first, until the total is down to
// `target_ratio` of the cap. Active files are never touched. Logs its failures.
void EnforceGlobalCap(const std::string& dir, int64_t cap_mb, double target_ratio);

}  // namespace tovak::logmanager
