// The fork and exec behind Process::Start.

#pragma once

#include <array>

#include "base/os/process.h"

namespace tovak::os::internal {

// Returns once the child runs the program, with `streams` as its descriptors 0, 1 and 2.
Result<pid_t> Spawn(const Command& command, const std::array<int, 3>& streams);

}  // namespace tovak::os::internal
