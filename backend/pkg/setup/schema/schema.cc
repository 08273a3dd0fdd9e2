/*
 * Turns schema text into a checked ComponentSchema and answers queries on it. Text from a package
 * or a file first has its root paths rewritten, then goes through the one parser, which rejects a
 * schema without component or version and any sub-component with an invalid invocation block. The
 * queries are const and hand out copies, apart from the lookup by name, which returns a pointer
 * into the schema. Profile queries start from a copy of the base and lay the profile's set values
 * over it. The binding queries collect expressions separately for the main component and for a
 * sub-component.
 */
#include "backend/pkg/setup/schema/schema.h"

#include <algorithm>

#include "backend/pkg/paths/paths.h"
#include "base/os/file.h"
#include "base/text/text.h"
#include "base/yaml/yaml.h"

namespace tovak::setup {
namespace {

// Takes the list by value, so it filters a copy and the schema stays whole. The order of the
// remaining entries is kept.
std::vector<Parameter> ofCategory(std::vector<Parameter> parameters, std::string_view category) {
  std::erase_if(parameters, [&](const Parameter& p) { return p.category != category; });
  return parameters;
}

// Negative numbers count as unset too: over a base of 4, an override of 8 gives 8, while 0 or -1
// leaves 4. A profile therefore cannot lower a figure to zero.
void takeIfSet(int64_t& field, int64_t value) {
  if (value > 0) field = value;
}

void takeIfSet(std::string& field, const std::string& value) {
  if (!value.empty()) field = value;
}

// Only null is unset here. Unlike in the other two overloads, a JSON false, 0 or empty text does
// replace the field.
void takeIfSet(json::Value& field, const json::Value& value) {
  if (!value.is_null()) field = value;
}

Result<void> validateInvocation(const std::string& name, const InvocationConfig& invocation) {
  if (invocation.IsValid()) return {};
  const std::string expected =
      fmt::format("(expected one of {}, {})", text::Quote(kInvocationImmediate),
                  text::Quote(kInvocationOnDemand));
  // Told apart from an unknown policy so that the message says the value is missing instead of
  // quoting an empty text.
  if (invocation.policy.empty()) {
    return Fail("sub-component {}: invocation block is set but invocation.policy is empty {}",
                text::Quote(name), expected);
  }
  return Fail("sub-component {}: unknown invocation.policy {} {}", text::Quote(name),
              text::Quote(invocation.policy), expected);
}

}  // namespace

Result<ComponentSchema> ParseSchema(std::string_view yaml) {
  auto schema = TRY(yaml::Read<ComponentSchema>(yaml), "failed to parse schema YAML");
  if (schema.component.empty()) return Fail("schema missing required field: component");
  if (schema.version.empty()) return Fail("schema missing required field: version");
  // The map is ordered by name, so of several bad sub-components the alphabetically first is
  // reported. One without an invocation block passes.
  for (const auto& [name, process] : schema.managed_processes) {
    if (process.invocation) TRY(validateInvocation(name, *process.invocation));
  }
  return schema;
}

Result<ComponentSchema> ParsePackagedSchema(std::string_view yaml) {
  // The rewrite works on the raw text, so it reaches paths in any field before the parser sees
  // them.
  return ParseSchema(rewriteSchemaPaths(yaml));
}

Result<ComponentSchema> ParseSchemaFromFile(const std::string& path) {
  return ParsePackagedSchema(TRY(os::ReadFile(path), "failed to open schema file"));
}

std::string rewriteSchemaPaths(std::string_view yaml) {
  // Apply this once per text. If the default root were /a and the configured one /a/b, a second
  // pass would turn /a/b/x into /a/b/b/x.
  return text::ReplaceAll(yaml, paths::kDefaultRoot, paths::Root());
}

// The pointer leads into `parameters`; it dies with the schema or when that vector is changed or
// reallocated.
const Parameter* ComponentSchema::GetParameterByName(std::string_view name) const {
  auto found = std::ranges::find(parameters, name, &Parameter::name);
  return found == parameters.end() ? nullptr : &*found;
}

std::vector<Parameter> ComponentSchema::GetParametersByCategory(std::string_view category) const {
  return ofCategory(parameters, category);
}

std::vector<Parameter> ComponentSchema::GetStandardParameters() const {
  return GetParametersByCategory("standard");
}

std::vector<Parameter> ComponentSchema::GetAdvancedParameters() const {
  return GetParametersByCategory("advanced");
}

std::vector<Parameter> ComponentSchema::GetHiddenParameters() const {
  return GetParametersByCategory("hidden");
}

std::vector<Parameter> ComponentSchema::GetConstantParameters() const {
  return GetParametersByCategory("constant");
}

std::vector<Parameter> ComponentSchema::GetSpecialParameters() const {
  return GetParametersByCategory("special");
}

std::vector<Parameter> ComponentSchema::GetFixedParameters() const {
  std::vector<Parameter> fixed = GetConstantParameters();
  // Moves out of the temporary copy, not out of the schema.
  std::ranges::move(GetSpecialParameters(), std::back_inserter(fixed));
  return fixed;
}

// A parameter with both a prompt and a prompt definition yields two entries of the same name, so
// names in the result need not be unique.
std::vector<Parameter> ComponentSchema::GetPromptedParameters() const {
  std::vector<Parameter> prompted;
  for (const Parameter& parameter : parameters) {
    if (!parameter.prompt.empty()) prompted.push_back(parameter);
    if (const auto& question = parameter.populate_with_prompt) {
      // Fields not named here keep their defaults; the definition's mode_override, for one, is not
      // carried over.
      prompted.push_back({.name = parameter.name,
                          .category = question->category,
                          .prompt = question->prompt,
                          .type = question->type,
                          .required = question->required,
                          .default_value = question->default_value,
                          .immutable = question->immutable,
                          .description = parameter.description,
                          .validation = question->validation});
    }
  }
  return prompted;
}

// Filters after the expansion, so a definition counts by its own category: a "constant" parameter
// whose question is "standard" is found under "standard".
std::vector<Parameter> ComponentSchema::GetPromptedParametersByCategory(
    std::string_view category) const {
  return ofCategory(GetPromptedParameters(), category);
}

std::vector<Parameter> ComponentSchema::GetParametersForProfile(const std::string& profile) const {
  std::vector<Parameter> merged = parameters;
  auto chosen = profiles.find(profile);
  // An unknown profile is no error and yields the base list.
  if (profile.empty() || profile == "standard" || chosen == profiles.end()) return merged;

  // The keys view names in `parameters`, not in `merged`, whose push_back may reallocate and leave
  // views dangling. Positions stay valid because additions go to the end.
  std::map<std::string_view, size_t> positions;
  for (size_t i = 0; i < parameters.size(); i++) positions[parameters[i].name] = i;
  for (const Parameter& change : chosen->second.parameters) {
    auto position = positions.find(change.name);
    if (position == positions.end()) {
      merged.push_back(change);
      continue;
    }
    Parameter& base = merged[position->second];
    // Only these three fields can be overridden on an existing parameter; anything else in the
    // profile's entry is ignored. An added parameter is taken whole.
    takeIfSet(base.default_value, change.default_value);
    takeIfSet(base.value, change.value);
    takeIfSet(base.category, change.category);
  }
  return merged;
}

ResourceRequirements ComponentSchema::GetResourceRequirementsForProfile(
    const std::string& profile) const {
  ResourceRequirements merged = resource_requirements;
  auto chosen = profiles.find(profile);
  // "standard" is not special here: a profile of that name does have its resource overrides
  // applied.
  if (profile.empty() || chosen == profiles.end()) return merged;

  const auto overrides = chosen->second.resource_overrides.value_or(ResourceOverrides());
  if (const auto& cpu = overrides.cpu) {
    takeIfSet(merged.cpu.min_cores, cpu->min_cores);
    takeIfSet(merged.cpu.recommended_cores, cpu->recommended_cores);
    takeIfSet(merged.cpu.description, cpu->description);
  }
  if (const auto& memory = overrides.memory) {
    takeIfSet(merged.memory.min_mb, memory->min_mb);
    takeIfSet(merged.memory.recommended_mb, memory->recommended_mb);
    takeIfSet(merged.memory.description, memory->description);
  }
  if (const auto& disk = overrides.disk) {
    takeIfSet(merged.disk.min_mb, disk->min_mb);
    takeIfSet(merged.disk.recommended_mb, disk->recommended_mb);
    takeIfSet(merged.disk.path, disk->path);
    takeIfSet(merged.disk.description, disk->description);
  }
  return merged;
}

std::string ComponentSchema::GetMemberNameParameter() const {
  constexpr std::string_view kMemberName = "{provisioning.member_name}";
  for (const Parameter& parameter : parameters) {
    auto source = parameter.GetPopulateWithForMode(kModeProvisioned);
    // The comparison includes the braces and is exact. The first parameter in schema order that
    // matches in any of the three places wins.
    if ((source && source->binding == kMemberName) ||
        parameter.ProvisionedPromptBinding() == kMemberName ||
        json::AsString(json::Member(parameter.value, "binding")) == kMemberName) {
      return parameter.name;
    }
  }
  return "";
}

std::map<std::string, Binding> ComponentSchema::ExtractBindingsFromParameters() const {
  std::map<std::string, Binding> bindings;
  for (const Parameter& constant : GetConstantParameters()) {
    // A constant with an applicability list belongs to sub-components and is left to
    // ExtractApplicabilityBindings.
    if (!constant.applicability.empty()) continue;
    if (auto binding = constant.ExtractBinding()) bindings[constant.name] = *binding;
  }
  return bindings;
}

std::map<std::string, std::string> ComponentSchema::ExtractApplicabilityBindings(
    std::string_view sub_component) const {
  std::map<std::string, std::string> expressions;
  for (const Parameter& parameter : parameters) {
    if (std::ranges::count(parameter.applicability, sub_component) == 0) continue;
    // Looks at parameters of every category, but only at the binding inside `value`. "{node.id}"
    // is stored as "node.id"; a binding without braces, or "{}", yields nothing and the parameter
    // is left out.
    auto expression =
        json::AsString(json::Member(parameter.value, "binding")).and_then(extractExpression);
    if (expression) expressions[parameter.name] = *expression;
  }
  return expressions;
}

}  // namespace tovak::setup
