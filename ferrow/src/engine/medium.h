// The installation medium, and what else is mounted.

#pragma once

#include <string>
#include <vector>

#include "base/error/error.h"

namespace tovak::ferrow {

struct Mount {
  std::string device;
  std::string point;
  std::string type;
};

// In the kernel's order; none when it does not tell.
std::vector<Mount> read_mounts();
std::vector<Mount> iso_mounts();

// The paths of all that lies in a directory; none when it cannot be read.
std::vector<std::string> entries_of(const std::string& directory);

// The directory that the medium is mounted on.
Result<std::string> find_install_medium();

// Unmounts and ejects the medium, as far as that is possible.
void release_install_medium();

}  // namespace tovak::ferrow
