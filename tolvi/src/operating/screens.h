#pragma once

#include "tolvi/src/handlers/screens.h"

namespace tovak::tolvi::operating {

// The screens of the operating dashboard.
std::unique_ptr<Screens> make_screens(HandlerContext& ctx);

}  // namespace tovak::tolvi::operating
