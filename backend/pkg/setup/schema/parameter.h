// One configuration parameter of a component. A schema can say the same thing in several places;
// the queries here are the one place that decides which of them wins.

#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace tovak::setup {

// Installation modes. Bootstrap also stands in where none is recorded.
inline constexpr char kModeBootstrap[] = "bootstrap";
inline constexpr char kModeProvisioned[] = "provisioned";

// Parameter values by name.
using Values = std::map<std::string, json::Value>;

// The text between the braces of "{...}"; none for any other text, "{}" included.
std::optional<std::string> extractExpression(std::string_view text);
// The same, but any other text is taken whole.
std::string Unbraced(std::string_view text);
// Whether a "}" follows a "{" anywhere.
bool containsExpression(std::string_view text);
// Whether the value is a text of which that is true.
bool HoldsPlaceholder(const json::Value& value);

// What "{software}" and "{data}" stand for.
struct ComponentDirs {
  std::string software;
  std::string data;

  std::string Expand(std::string_view text) const;
  // The component's stable links, which lie beside its version directories.
  ComponentDirs Links(std::string_view component) const;
};

struct Validation {
  std::string pattern;
  int64_t min_length = 0;
  int64_t max_length = 0;
  int64_t min = 0;
  int64_t max = 0;
  std::string message;

  static constexpr auto kFields =
      json::Fields(json::Field("pattern", &Validation::pattern).OmitEmpty(),
                   json::Field("min_length", &Validation::min_length).OmitEmpty(),
                   json::Field("max_length", &Validation::max_length).OmitEmpty(),
                   json::Field("min", &Validation::min).OmitEmpty(),
                   json::Field("max", &Validation::max).OmitEmpty(),
                   json::Field("message", &Validation::message).OmitEmpty());
};

struct ConditionalBinding {
  std::string binding;
  std::string condition;  // An entry without one is the fallback.

  bool operator==(const ConditionalBinding&) const = default;
};

// A parameter's expression, ready for the evaluator.
struct Binding {
  std::string source;     // Without braces.
  std::string condition;  // Likewise; optional.
  std::string type;       // What to coerce the result to.
  std::string file_path;
  std::string description;
  std::vector<ConditionalBinding> conditional_bindings;  // As written; they replace the first two.

  bool HasConditionalBindingsArray() const { return !conditional_bindings.empty(); }
};

// How a parameter behaves when the appliance joins a cluster.
struct ProvisionedModeConfig {
  std::string binding;
  std::vector<ConditionalBinding> bindings;
  std::string fallback;  // "prompt" has the operator asked.
  std::string warn;
  std::string choice;

  bool HasConditionalBindings() const { return !bindings.empty(); }
};

struct ModeOverride {
  std::optional<ProvisionedModeConfig> provisioned;
};

struct PopulateWithMode {
  std::string binding;
  std::string custom_ui;
};

struct ParameterModeConfig {
  std::string category;
  std::string prompt;
  json::Value value;

  static constexpr auto kFields =
      json::Fields(json::Field("category", &ParameterModeConfig::category).OmitEmpty(),
                   json::Field("prompt", &ParameterModeConfig::prompt).OmitEmpty(),
                   json::Field("value", &ParameterModeConfig::value).OmitEmpty());
};

struct PromptModeConfig {
  std::string category;
  std::string binding;
  std::string fallback;

  static constexpr auto kFields =
      json::Fields(json::Field("category", &PromptModeConfig::category).OmitEmpty(),
                   json::Field("binding", &PromptModeConfig::binding).OmitEmpty(),
                   json::Field("fallback", &PromptModeConfig::fallback).OmitEmpty());
};

// A question whose answer fills a parameter.
struct PromptDefinition {
  std::string category;
  std::string prompt;
  std::string type;
  std::string default_value;
  bool required = false;
  bool immutable = false;
  std::optional<Validation> validation;
  std::map<std::string, PromptModeConfig> mode_override;

  static constexpr auto kFields =
      json::Fields(json::Field("category", &PromptDefinition::category),
                   json::Field("prompt", &PromptDefinition::prompt),
                   json::Field("type", &PromptDefinition::type),
                   json::Field("default", &PromptDefinition::default_value).OmitEmpty(),
                   json::Field("required", &PromptDefinition::required),
                   json::Field("immutable", &PromptDefinition::immutable),
                   json::Field("validation", &PromptDefinition::validation).OmitEmpty(),
                   json::Field("mode_override", &PromptDefinition::mode_override).OmitEmpty());
};

struct Parameter {
  std::string name;
  std::string category;
  std::string area;
  std::string scope;
  std::string prompt;
  std::string type;
  std::string items;
  std::string mode;  // Permission bits, in octal.
  std::string format;
  bool required = false;
  json::Value default_value;  // Null when absent, as are `value` and `populate_with`.
  json::Value value;
  std::vector<std::string> options;
  json::Value populate_with;
  std::optional<PromptDefinition> populate_with_prompt;
  std::string file_path;
  bool immutable = false;
  bool custom_ui = false;
  std::string description;
  std::optional<Validation> validation;
  std::string config_key;
  std::string transform;
  std::vector<std::string> applicability;
  std::string hidden_when;
  bool reread = false;
  std::map<std::string, ParameterModeConfig> mode_override;

  std::string GetCategoryForMode(const std::string& install_mode) const;
  json::Value GetValueForMode(const std::string& install_mode) const;
  // Both fall back to the name.
  std::string GetPromptForMode(const std::string& install_mode) const;
  std::string GetPrompt() const;
  bool ShouldPromptForMode(const std::string& install_mode) const;
  // Empty unless the prompt definition overrides its category for the mode.
  std::string GetPopulateWithPromptCategoryForMode(const std::string& install_mode) const;
  std::vector<std::string> GetOptions() const;
  std::optional<Validation> GetValidation() const;

  std::optional<ModeOverride> GetValueModeOverride() const;
  std::optional<ModeOverride> GetPopulateWithModeOverride() const;
  std::optional<ProvisionedModeConfig> GetProvisionedModeConfig() const;
  std::optional<PopulateWithMode> GetPopulateWithForMode(const std::string& install_mode) const;
  // The binding that answers the prompt definition when joining a cluster, or the empty text.
  std::string ProvisionedPromptBinding() const;
  std::string GetBindingForMode(const std::string& install_mode) const;
  std::vector<ConditionalBinding> GetConditionalBindings() const;
  bool HasConditionalBindings() const { return !GetConditionalBindings().empty(); }
  // The expression that yields the value, if `populate_with` or `value` holds one.
  std::optional<Binding> ExtractBinding() const;

  bool HasDynamicDefault() const { return HoldsPlaceholder(default_value); }
  std::string GetDynamicDefaultExpression() const;

  // These two ask the prompt definition as well.
  bool IsImmutable() const;
  bool IsPassword() const;
  // Of type "file" or "folder".
  bool IsPath() const { return type == "file" || type == "folder"; }
  // Where such a parameter points; none unless its `value` is a path.
  std::optional<std::string> PathIn(const ComponentDirs& dirs) const;
  // None when `mode` is no octal number.
  std::optional<mode_t> Permissions() const;
  // The key in a native configuration file.
  std::string NativeKey() const;

  // The trimmed content of the file that a "file" parameter names; none if unreadable or blank.
  std::optional<std::string> ReadFileContent(const ComponentDirs& dirs) const;

  static constexpr auto kFields = json::Fields(
      json::Field("name", &Parameter::name), json::Field("category", &Parameter::category),
      json::Field("area", &Parameter::area).OmitEmpty(),
      json::Field("scope", &Parameter::scope).OmitEmpty(),
      json::Field("prompt", &Parameter::prompt).OmitEmpty(), json::Field("type", &Parameter::type),
      json::Field("items", &Parameter::items).OmitEmpty(),
      json::Field("mode", &Parameter::mode).OmitEmpty(),
      json::Field("format", &Parameter::format).OmitEmpty(),
      json::Field("required", &Parameter::required),
      json::Field("default", &Parameter::default_value).OmitEmpty(),
      json::Field("value", &Parameter::value).OmitEmpty(),
      json::Field("options", &Parameter::options).OmitEmpty(),
      json::Field("populate_with", &Parameter::populate_with).OmitEmpty(),
      json::Field("populate_with_prompt", &Parameter::populate_with_prompt).OmitEmpty(),
      json::Field("file_path", &Parameter::file_path).OmitEmpty(),
      json::Field("immutable", &Parameter::immutable),
      json::Field("custom_ui", &Parameter::custom_ui),
      json::Field("description", &Parameter::description),
      json::Field("validation", &Parameter::validation).OmitEmpty(),
      json::Field("config_key", &Parameter::config_key).OmitEmpty(),
      json::Field("transform", &Parameter::transform).OmitEmpty(),
      json::Field("applicability", &Parameter::applicability).OmitEmpty(),
      json::Field("hidden_when", &Parameter::hidden_when).OmitEmpty(),
      json::Field("reread", &Parameter::reread).OmitEmpty(),
      json::Field("mode_override", &Parameter::mode_override).OmitEmpty());
};

}  // namespace tovak::setup
