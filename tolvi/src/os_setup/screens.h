#pragma once

#include "tolvi/src/handlers/screens.h"

namespace tovak::tolvi::os_setup {

// The screens of the OS setup.
std::unique_ptr<Screens> make_screens(HandlerContext& ctx);

}  // namespace tovak::tolvi::os_setup
