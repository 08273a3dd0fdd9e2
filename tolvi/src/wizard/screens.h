#pragma once

#include "tolvi/src/handlers/screens.h"

namespace tovak::tolvi::wizard {

// The screens of the product wizard.
std::unique_ptr<Screens> make_screens(HandlerContext& ctx);

}  // namespace tovak::tolvi::wizard
