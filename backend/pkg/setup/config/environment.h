// The values that a component receives, whichever file carries them.

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "backend/pkg/setup/bindings/evaluator.h"

namespace tovak::setup {

// In order of precedence: bound constants, literal constants and special values, then `config` as
// far as the schema knows its names. Transforms come last. Defaults are not filled in, except for a
// transform. `links` are the component's stable paths, so the values outlive an upgrade.
Result<Values> buildEnvMap(const ComponentSchema& schema, const Values& config,
                           const BindingEvaluator& evaluator, const ComponentDirs& links);

// The parameter's own `value`, expanded, if that is a text, an integer or a boolean.
std::optional<json::Value> LiteralValue(const Parameter& parameter, const ComponentDirs& links);

// An entered value as the component receives it: a set as a comma-separated text, a span of time
// with its unit, an integer as far as the value reads as one.
json::Value ConvertForType(const json::Value& value, std::string_view type);

// Puts the value's text in place of each "{value}".
std::string applyTransform(const json::Value& value, std::string_view transform);
// As far as the value reads as a number: 42.9 gives 42, "12abc" 12 and anything else 0.
int64_t coerceToInt(const json::Value& value);
// The suffix for a type such as "second"; empty for a type that is no span of time.
std::string_view TimeUnit(std::string_view type);

}  // namespace tovak::setup
