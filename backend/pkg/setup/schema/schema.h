// A package's schema.yaml, in which a component describes itself.
//
// One field table serves the file and the JSON that both consoles read. The JSON keys mix two
// styles, which the consoles rely on; the YAML keys are the same words in snake case.

#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/pkg/setup/schema/orchestration.h"
#include "backend/pkg/setup/schema/parameter.h"
#include "backend/pkg/setup/schema/resources.h"
#include "base/error/error.h"
#include "base/json/json.h"

namespace tovak::setup {

// Where the installed component writes its identity.
struct BindingConfig {
  std::string id_file;
  std::string id_format;  // "yaml_key" or "binary_uint32".
  std::string id_key;

  static constexpr auto kFields =
      json::Fields(json::Field("id_file", &BindingConfig::id_file),
                   json::Field("id_format", &BindingConfig::id_format),
                   json::Field("id_key", &BindingConfig::id_key).OmitEmpty());
};

struct InstallationMode {
  std::string name;
  std::string description;
  std::string tenant_condition;
  bool requires_token = false;
  std::string required_profile;
  std::string default_profile;
  std::string api_endpoint;
  std::string token_prompt;
  std::string token_help;

  static constexpr auto kFields =
      json::Fields(json::Field("name", &InstallationMode::name),
                   json::Field("description", &InstallationMode::description),
                   json::Field("tenant_condition", &InstallationMode::tenant_condition).OmitEmpty(),
                   json::Field("requires_token", &InstallationMode::requires_token).OmitEmpty(),
                   json::Field("required_profile", &InstallationMode::required_profile).OmitEmpty(),
                   json::Field("default_profile", &InstallationMode::default_profile).OmitEmpty(),
                   json::Field("api_endpoint", &InstallationMode::api_endpoint).OmitEmpty(),
                   json::Field("token_prompt", &InstallationMode::token_prompt).OmitEmpty(),
                   json::Field("token_help", &InstallationMode::token_help).OmitEmpty());
};

struct SummaryItem {
  std::string label;
  std::string source;  // An expression in braces, or a parameter's name.
  std::string format;

  static constexpr auto kFields = json::Fields(
      json::Field("label", &SummaryItem::label), json::Field("source", &SummaryItem::source),
      json::Field("format", &SummaryItem::format).OmitEmpty());
};

struct Summary {
  std::string description;
  std::vector<SummaryItem> items;

  static constexpr auto kFields = json::Fields(json::Field("description", &Summary::description),
                                               json::Field("items", &Summary::items).NullIfEmpty());
};

struct Profile {
  std::string name;
  std::string description;
  std::optional<ResourceOverrides> resource_overrides;
  std::vector<Parameter> parameters;

  static constexpr auto kFields = json::Fields(
      json::Field("name", &Profile::name), json::Field("description", &Profile::description),
      json::Field("resource_overrides", &Profile::resource_overrides).OmitEmpty(),
      json::Field("parameters", &Profile::parameters).OmitEmpty());
};

struct Dependency {
  std::string component;
  std::string version;
  bool required = false;
  std::string description;

  static constexpr auto kFields = json::Fields(
      json::Field("Component", &Dependency::component),
      json::Field("Version", &Dependency::version), json::Field("Required", &Dependency::required),
      json::Field("Description", &Dependency::description));
};

struct ComponentSchema {
  std::string component;
  std::string display_name;
  std::string version;
  std::string sha256;
  int64_t release = 0;
  std::optional<BindingConfig> binding;
  std::optional<LogConfig> logging;
  std::map<std::string, InstallationMode> install_modes;
  std::map<std::string, Summary> summaries;
  std::vector<Parameter> parameters;
  std::map<std::string, Profile> profiles;
  ResourceRequirements resource_requirements;
  OrchestrationConfig orchestration;
  std::vector<Dependency> dependencies;
  std::map<std::string, SubComponentSchemaConfig> managed_processes;

  // The first of that name, or null.
  const Parameter* GetParameterByName(std::string_view name) const;

  // Lists keep the schema's order. Categories are the ones written, whatever the mode.
  std::vector<Parameter> GetParametersByCategory(std::string_view category) const;
  std::vector<Parameter> GetStandardParameters() const;
  std::vector<Parameter> GetAdvancedParameters() const;
  std::vector<Parameter> GetHiddenParameters() const;
  std::vector<Parameter> GetConstantParameters() const;
  std::vector<Parameter> GetSpecialParameters() const;
  // Those the operator has no say in: the constants, then the special ones.
  std::vector<Parameter> GetFixedParameters() const;
  // A prompt definition is listed as a parameter of its own, under its owner's name.
  std::vector<Parameter> GetPromptedParameters() const;
  std::vector<Parameter> GetPromptedParametersByCategory(std::string_view category) const;

  // With the profile's overrides, then its additions. "standard" means no profile here.
  std::vector<Parameter> GetParametersForProfile(const std::string& profile) const;
  ResourceRequirements GetResourceRequirementsForProfile(const std::string& profile) const;

  // The parameter that takes the cluster member name, or the empty text.
  std::string GetMemberNameParameter() const;

  // The bindings of the constants that concern the main component, by parameter name.
  std::map<std::string, Binding> ExtractBindingsFromParameters() const;
  // The expressions, without braces, of the parameters that concern a sub-component.
  std::map<std::string, std::string> ExtractApplicabilityBindings(
      std::string_view sub_component) const;

  static constexpr auto kFields = json::Fields(
      json::Field("Component", &ComponentSchema::component),
      json::Field("DisplayName", &ComponentSchema::display_name),
      json::Field("Version", &ComponentSchema::version),
      json::Field("SHA256", &ComponentSchema::sha256),
      json::Field("Release", &ComponentSchema::release),
      json::Field("binding", &ComponentSchema::binding).OmitEmpty(),
      json::Field("logging", &ComponentSchema::logging).OmitEmpty(),
      json::Field("install_modes", &ComponentSchema::install_modes).NullIfEmpty(),
      json::Field("summaries", &ComponentSchema::summaries).NullIfEmpty(),
      json::Field("Parameters", &ComponentSchema::parameters).NullIfEmpty(),
      json::Field("profiles", &ComponentSchema::profiles).NullIfEmpty(),
      json::Field("ResourceRequirements", &ComponentSchema::resource_requirements),
      json::Field("Orchestration", &ComponentSchema::orchestration),
      json::Field("Dependencies", &ComponentSchema::dependencies).NullIfEmpty(),
      json::Field("managed_processes", &ComponentSchema::managed_processes).NullIfEmpty());
};

// Takes the text as it is.
Result<ComponentSchema> ParseSchema(std::string_view yaml);
// These two apply rewriteSchemaPaths first, as every text from a disk, a package or the store
// needs.
Result<ComponentSchema> ParsePackagedSchema(std::string_view yaml);
Result<ComponentSchema> ParseSchemaFromFile(const std::string& path);

// Puts the configured home root wherever the text names the default one.
std::string rewriteSchemaPaths(std::string_view yaml);

}  // namespace tovak::setup
