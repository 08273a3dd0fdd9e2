#pragma once

#include <string>

#include "backend/pkg/setup/install/install.h"

namespace tovak::setup {

// Finds the chosen package in the cache, checks its digest, and unpacks the files and directories
// below software/<package>/<version>/ into `software_dir`. Nothing is written anywhere else.
Result<void> extractSoftware(const Context& ctx, const std::string& software_dir,
                             const InstallOptions& options);

}  // namespace tovak::setup
