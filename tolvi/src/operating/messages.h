// What the tasks of the operating dashboard report.

#pragma once

#include <variant>

#include "tolvi/src/handlers/messages.h"

namespace tovak::tolvi::operating {

using Message = std::variant<std::monostate>;

inline AppMessage to_message(Message message) {
  return ModeMessage(Stage::kOperation, std::move(message));
}

}  // namespace tovak::tolvi::operating
