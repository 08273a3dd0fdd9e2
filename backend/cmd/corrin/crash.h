#pragma once

#include <string>

namespace tovak::corrin {

// From now on a fault or an unhandled exception is reported, with its stack, in corrin.crash and on
// standard error. Problems are logged.
void SetupCrashOutput();

// The calling thread's return addresses, one to a line, in the form addr2line takes.
std::string StackTrace();

}  // namespace tovak::corrin
