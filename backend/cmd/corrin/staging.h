// Installing the programs that the installer left in the staging directories. A staged file is
// removed only once it is installed, so whatever fails is tried again at the next start.

#pragma once

#include <string>

#include "backend/cmd/corrin/account.h"

namespace tovak::corrin {

// Checked against the installed manifest, if there is one.
Result<void> StageVozida();

// korvend, with the package hash that came with it.
Result<void> BootstrapFromStagingArea(const Account& account);

// Bootstraps, and returns the path to run korvend by. That is the symlink and not its target, so
// that whoever switches it decides what runs next.
Result<std::string> ResolveBinary(const Account& account);

}  // namespace tovak::corrin
