// What the tasks of the OS setup report.

#pragma once

#include <variant>

#include "tolvi/src/handlers/messages.h"

namespace tovak::tolvi::os_setup {

using Message = std::variant<std::monostate>;

inline AppMessage to_message(Message message) {
  return ModeMessage(Stage::kOsSetup, std::move(message));
}

}  // namespace tovak::tolvi::os_setup
