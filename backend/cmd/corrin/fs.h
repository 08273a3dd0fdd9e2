// Writing files as root, on a machine that may lose power and in directories that another user
// controls: a file gets its name only once it is complete, and no link is written through.

#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/os/file.h"

namespace tovak::corrin::fs {

// Sets the owner of a file that is still open, where no link can take its place.
using Ownership = std::function<Result<void>(os::File&)>;

// To root:root, when running as root.
Result<void> ChownIfPrivileged(os::File& file);

// What each step of CopyFile is called in its error.
struct Steps {
  std::string_view copy;
  std::string_view chmod = copy;
  std::string_view chown = copy;
};

// Installs a program with mode 0755. The destination, which may be running or be the only good
// copy, is untouched on failure. Syncing its directory is left to the caller.
Result<void> CopyFile(const std::string& source, const std::string& destination, const Steps& steps,
                      const Ownership& own = {});

// Writes a new file of mode 0644 in place of whatever had the name. A failure leaves none.
Result<void> WriteFileSync(const std::string& path, std::string_view data, const Ownership& own);

// Reads a small file whose content root passes on, and so refuses a link.
Result<std::string> ReadNoFollow(const std::string& path);

// Compares with lower-case hexadecimal, as text.
Result<void> VerifySHA256(const std::string& path, const std::string& expected);

}  // namespace tovak::corrin::fs
