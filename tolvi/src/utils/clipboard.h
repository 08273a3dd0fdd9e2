#pragma once

#include <optional>
#include <string>

#include "base/sync/context.h"

namespace tovak::tolvi {

// The text on the X11 desktop's clipboard. None without a display or libxcb, as on the appliance,
// or when the clipboard's owner has not answered within two seconds.
std::optional<std::string> read_clipboard(const Context& ctx);

}  // namespace tovak::tolvi
