// The two ways to install. Each returns the process's exit status, or why it could not even begin.

#pragma once

#include <string>

#include "base/error/error.h"

namespace tovak::ferrow {

// Full-screen, and ends in a reboot.
Result<int> run_interactive(bool stub);

// Asks nothing, and ends in a power-off. After a failed installation it never returns.
Result<int> run_auto_install(const std::string& disk, bool stub);

// A line on standard error.
void say(std::string_view line);

}  // namespace tovak::ferrow
