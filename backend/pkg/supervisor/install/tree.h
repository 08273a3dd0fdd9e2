// Whole directory trees: carrying one over to a new version, and making it last.

#pragma once

#include <string>

#include "base/sync/context.h"

namespace tovak::supervisor {

// Copies a regular file, or the one that a link leads to, and skips anything else with a warning.
Result<void> copyFile(const Context& ctx, const std::string& from, const std::string& to);

// Copies the content of `from` into the existing directory `to`, over files of the same names.
// The service is down meanwhile, so this is as fast as the file system allows.
Result<void> copyTree(const Context& ctx, const std::string& from, const std::string& to);

// Returns once the tree would survive a power cut. Nothing may point at it before.
Result<void> syncTree(const Context& ctx, const std::string& root);

}  // namespace tovak::supervisor
