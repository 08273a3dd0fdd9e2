// For root's work in directories that another account can write, where a name may turn into a link
// between any two system calls. `trusted` is resolved as usual. Below it no link is followed and
// ".." is refused, so whatever is opened really lies there.

#pragma once

#include <string>
#include <string_view>

#include "base/os/file.h"

namespace tovak::os {

// A link on the way fails as "<its path> is a symbolic link".
Result<File> OpenDirBelow(const std::string& trusted, std::string_view relative);
// For reading. Anything else, a link included, fails as "not a regular file" and is not opened.
Result<File> OpenRegularBelow(const std::string& trusted, std::string_view relative);

// ReplaceFile for one name in an open directory.
Result<void> ReplaceFileIn(File& dir, const std::string& name, std::string_view data,
                           const ReplaceOptions& options);

}  // namespace tovak::os
