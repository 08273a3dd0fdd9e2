// Decides which parameters the operator is asked for.

#pragma once

#include <optional>
#include <string>

#include "backend/pkg/setup/bindings/evaluator.h"

namespace tovak::setup {

struct FormField {
  bool advanced;        // Otherwise it belongs on the standard form.
  Parameter parameter;  // With its prompt, options and default ready to be shown.
};

// None for a parameter that is not asked for in this mode.
std::optional<FormField> ToFormField(Parameter parameter, const std::string& mode,
                                     const BindingEvaluator& evaluator);

}  // namespace tovak::setup
