// What is read and put in place before a component's program runs.

#pragma once

#include <string>
#include <vector>

#include "base/error/error.h"

namespace tovak::supervisor {

// The "NAME=value" entries of an environment file. If its first line has an "=" it is a list of
// such lines, taken as they stand but for blank lines and comments; otherwise it is a YAML mapping.
Result<std::vector<std::string>> loadEnvironment(const std::string& path);

// For developers: if LAUNCHER_DEV_BINARY_<COMPONENT> names a file, that replaces the component's
// program in its working directory.
Result<void> applyDevOverride(const std::string& component, const std::string& program,
                              const std::string& working_dir);

}  // namespace tovak::supervisor
