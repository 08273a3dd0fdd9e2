// Placeholders inside stored parameter values.

#pragma once

#include <optional>
#include <string>

#include "backend/pkg/setup/bindings/evaluator.h"

namespace tovak::setup {

// The new value, or none when there was nothing to resolve.
using Resolved = Result<std::optional<json::Value>>;

// A text that is in braces as a whole gives its expression's value, of any type. In any other text
// each "{expression}" is replaced by its value's text.
Resolved resolveSchemaExpressions(const json::Value& value, const BindingEvaluator& evaluator);

// Whether a stored value holds a placeholder. Braces in a password are just characters, unless the
// password is still the default as the schema writes it.
bool NeedsResolving(const Parameter& parameter, const json::Value& stored);

// In a cluster, a value that is null, empty or unresolved comes from the provisioned binding.
Resolved resolveRuntimeParameterValue(const Parameter& parameter, const std::string& mode,
                                      const json::Value& stored, const BindingEvaluator& evaluator);

}  // namespace tovak::setup
