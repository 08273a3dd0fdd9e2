#pragma once

#include <string>

#include "base/error/error.h"

namespace tovak::selfversion {

// The SHA-256 of the running program, in lower-case hexadecimal. The first call's outcome is kept.
Result<std::string> GetSelfHash();

}  // namespace tovak::selfversion
