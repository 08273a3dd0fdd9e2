// What the tasks of the product wizard report.

#pragma once

#include <variant>

#include "tolvi/src/handlers/messages.h"

namespace tovak::tolvi::wizard {

using Message = std::variant<std::monostate>;

inline AppMessage to_message(Message message) {
  return ModeMessage(Stage::kTovakWizard, std::move(message));
}

}  // namespace tovak::tolvi::wizard
