#pragma once

#include <string>
#include <string_view>

#include "base/error/error.h"

namespace tovak::util {

// False for a directory. A failure other than absence is logged, and taken for absence.
bool FileExists(const std::string& path);

// Writes in place. A new file is readable by its owner only.
Result<void> SaveDataToFile(const std::string& path, std::string_view data);

}  // namespace tovak::util
