// Shared by the sources of this folder only.

#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "base/os/file.h"

namespace tovak::os::internal {

// The outcome of a system call that returns a negative number and sets errno.
inline Result<void> Check(int status, std::string_view operation, const std::string& path) {
  if (status < 0) return FailErrno("{} {}", operation, path);
  return {};
}

// The kernel would stop reading at a NUL and act on another path than the one the caller checked,
// so such a path is swapped for one that never exists.
inline const char* CStr(const std::string& path) { return path.contains('\0') ? "" : path.c_str(); }

FileInfo Describe(const std::string& path, const struct stat& status);

// A path for File::CreateTemp and MkdirTemp, too random to be taken or guessed.
Result<std::string> RandomPath(const std::string& dir, std::string_view pattern);

}  // namespace tovak::os::internal
