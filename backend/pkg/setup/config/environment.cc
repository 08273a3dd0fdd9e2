/*
 * Computes the values that a component is to receive from bindings, literals, submitted settings
 * and transforms. buildEnvMap runs these sources in turn over one map, and addLiterals and
 * addSubmitted leave a name alone once it is set, so the order of the calls is the order of
 * precedence. Transforms come last because they rewrite whichever value won. The conversion
 * helpers keep no state and also serve the code that checks and patches the configuration file.
 */
#include "backend/pkg/setup/config/environment.h"

#include <cstdlib>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/text/text.h"

namespace tovak::setup {
namespace {

using json::Value;

// A value that is no array is taken as its plain text, so "a,b" entered as text passes unchanged;
// ["a",2] becomes "a,2".
std::string coerceArrayToString(const Value& value) {
  if (!value.is_array()) return json::ToText(value);
  std::vector<std::string> elements;
  for (const Value& element : value) elements.push_back(json::ToText(element));
  return text::Join(elements, ",");
}

std::string formatDuration(int64_t count, std::string_view type) {
  return fmt::format("{}{}", count, TimeUnit(type));
}

}  // namespace

Value ConvertForType(const Value& value, std::string_view type) {
  if (type == "set") return coerceArrayToString(value);
  if (type == "integer") return coerceToInt(value);
  if (type == "hour" || type == "minute" || type == "second") {
    return formatDuration(coerceToInt(value), type);
  }
  // Only texts are judged here: "yes" becomes false, whereas a real boolean or the number 1 falls
  // through unchanged.
  if (type == "boolean" && value.is_string()) {
    return value == "true" || value == "True" || value == "TRUE";
  }
  return value;
}

namespace {

void addLiterals(const ComponentSchema& schema, const ComponentDirs& links, Values& env) {
  for (const Parameter& parameter : schema.GetFixedParameters()) {
    auto literal = LiteralValue(parameter, links);
    if (!literal || env.contains(parameter.name)) continue;
    // A template that expands to nothing is left out, while a value declared as "" is written as
    // an empty setting.
    if (*literal == "" && parameter.value != "") {
      launcherlog::Debug("[Install] Skipping {} (empty after template expansion)", parameter.name);
    } else {
      env[parameter.name] = *literal;
    }
  }
}

void addSubmitted(const ComponentSchema& schema, const Values& config, Values& env) {
  for (const auto& [name, value] : config) {
    const Parameter* parameter = schema.GetParameterByName(name);
    // Such names are made for display, for instance Upstream_Display by
    // evaluatePreconfiguredParameters, and are dropped even if the schema declares them.
    if (name.ends_with("_Display")) {
      launcherlog::Debug("[Install] Skipping {} (display-only field)", name);
    } else if (!parameter) {
      launcherlog::Debug("[Install] Skipping {} (not in schema)", name);
    } else if (env.contains(name)) {
      launcherlog::Debug("[Install] Skipping {} (already set as constant)", name);
    } else {
      launcherlog::Debug("[Install] Setting {} from the configuration", name);
      env[name] = ConvertForType(value, parameter->type);
    }
  }
}

void applyTransforms(const ComponentSchema& schema, Values& env) {
  for (const Parameter& parameter : schema.parameters) {
    if (parameter.transform.empty()) continue;
    if (!parameter.default_value.is_null()) {
      // The default goes in only where no source gave a value. A default of 3 with
      // "--level={value}" ends as "--level=3".
      env.try_emplace(parameter.name, parameter.default_value);
    }
    if (auto entry = env.find(parameter.name); entry != env.end()) {
      entry->second = applyTransform(entry->second, parameter.transform);
    }
  }
}

}  // namespace

Result<Values> buildEnvMap(const ComponentSchema& schema, const Values& config,
                           const BindingEvaluator& evaluator, const ComponentDirs& links) {
  const OutboundConnectivityState& outbound = evaluator.state().outbound_connectivity;
  launcherlog::Debug("[Install] Built launcher state: upstream={}, mode={}", outbound.upstream,
                     outbound.mode);
  // A binding that fails to evaluate ends the build, so no partial map is returned.
  Values env = TRY(evaluator.EvaluateAllBindings(schema.ExtractBindingsFromParameters()),
                   "failed to evaluate bindings");
  addLiterals(schema, links, env);
  addSubmitted(schema, config, env);
  applyTransforms(schema, env);
  return env;
}

std::optional<Value> LiteralValue(const Parameter& parameter, const ComponentDirs& links) {
  const Value& value = parameter.value;
  if (value.is_string()) return std::optional<Value>(links.Expand(value.get<std::string>()));
  if (value.is_number_integer() || value.is_boolean()) return std::optional(value);
  // A real number such as 1.5, a null, a list or an object ends here, and addLiterals then skips
  // the parameter.
  return std::nullopt;
}

std::string applyTransform(const Value& value, std::string_view transform) {
  return text::ReplaceAll(transform, "{value}", json::ToText(value));
}

// Whole numbers are taken first, so large ones do not lose digits by passing through a double. A
// real is cut and clamped: 42.9 gives 42, and 1e300 the largest int64_t. The rest goes to strtoll,
// which skips leading blanks and stops at the first character that does not fit, so " -12abc"
// gives -12.
int64_t coerceToInt(const Value& value) {
  if (auto integer = json::AsInt(value)) return *integer;
  if (auto real = json::AsNumber(value)) return text::ClampCast<int64_t>(*real);
  return std::strtoll(json::AsString(value).value_or("").c_str(), nullptr, 10);
}

std::string_view TimeUnit(std::string_view type) {
  constexpr std::pair<std::string_view, std::string_view> kUnits[] = {
      {"day", "d"}, {"hour", "h"}, {"minute", "m"}, {"second", "s"}, {"millisecond", "ms"}};
  for (auto [name, unit] : kUnits) {
    if (name == type) return unit;
  }
  return "";
}

}  // namespace tovak::setup
