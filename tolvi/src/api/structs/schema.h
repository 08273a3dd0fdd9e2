// What the console reads of a component's schema. The capitalised keys are korvend's own.

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace tovak::tolvi {

struct CpuRequirement {
  std::optional<std::string> description;
  std::optional<uint32_t> min_cores;
  std::optional<uint32_t> recommended_cores;

  static constexpr auto kFields =
      json::Fields(json::Field("Description", &CpuRequirement::description),
                   json::Field("MinCores", &CpuRequirement::min_cores),
                   json::Field("RecommendedCores", &CpuRequirement::recommended_cores));
};

struct MemoryRequirement {
  std::optional<std::string> description;
  std::optional<uint32_t> min_mb;
  std::optional<uint32_t> recommended_mb;

  static constexpr auto kFields =
      json::Fields(json::Field("Description", &MemoryRequirement::description),
                   json::Field("MinMB", &MemoryRequirement::min_mb),
                   json::Field("RecommendedMB", &MemoryRequirement::recommended_mb));
};

struct DiskRequirement {
  std::optional<std::string> description;
  std::optional<uint32_t> min_mb;
  std::optional<uint32_t> recommended_mb;
  std::optional<std::string> path;

  static constexpr auto kFields =
      json::Fields(json::Field("Description", &DiskRequirement::description),
                   json::Field("MinMB", &DiskRequirement::min_mb),
                   json::Field("RecommendedMB", &DiskRequirement::recommended_mb),
                   json::Field("Path", &DiskRequirement::path));
};

struct ResourceRequirements {
  std::optional<CpuRequirement> cpu;
  std::optional<MemoryRequirement> memory;
  std::optional<DiskRequirement> disk;

  static constexpr auto kFields = json::Fields(json::Field("CPU", &ResourceRequirements::cpu),
                                               json::Field("Memory", &ResourceRequirements::memory),
                                               json::Field("Disk", &ResourceRequirements::disk));
};

struct ResourceOverrides {
  std::optional<CpuRequirement> cpu;
  std::optional<MemoryRequirement> memory;
  std::optional<DiskRequirement> disk;

  static constexpr auto kFields = json::Fields(json::Field("cpu", &ResourceOverrides::cpu),
                                               json::Field("memory", &ResourceOverrides::memory),
                                               json::Field("disk", &ResourceOverrides::disk));
};

struct InstallMode {
  std::string name;
  std::optional<std::string> display_name;
  std::string description;
  std::optional<bool> requires_token;
  std::optional<std::string> required_profile;
  std::optional<std::string> default_profile;
  std::optional<std::string> tenant_condition;
  std::optional<std::string> api_endpoint;
  std::optional<std::string> token_prompt;
  std::optional<std::string> token_help;

  static constexpr auto kFields =
      json::Fields(json::Field("name", &InstallMode::name),
                   json::Field("display_name", &InstallMode::display_name),
                   json::Field("description", &InstallMode::description),
                   json::Field("requires_token", &InstallMode::requires_token),
                   json::Field("required_profile", &InstallMode::required_profile),
                   json::Field("default_profile", &InstallMode::default_profile),
                   json::Field("tenant_condition", &InstallMode::tenant_condition),
                   json::Field("api_endpoint", &InstallMode::api_endpoint),
                   json::Field("token_prompt", &InstallMode::token_prompt),
                   json::Field("token_help", &InstallMode::token_help));
};

struct ProfileParameter {
  std::string name;
  std::optional<json::Value> value;
  std::optional<bool> required;
  std::optional<std::string> prompt;
  std::optional<std::string> field_type;

  static constexpr auto kFields = json::Fields(
      json::Field("name", &ProfileParameter::name), json::Field("value", &ProfileParameter::value),
      json::Field("required", &ProfileParameter::required),
      json::Field("prompt", &ProfileParameter::prompt),
      json::Field("field_type", &ProfileParameter::field_type));
};

struct Profile {
  std::string name;
  std::optional<std::string> display_name;
  std::string description;
  std::optional<ResourceOverrides> resource_overrides;
  std::optional<std::vector<ProfileParameter>> parameters;

  static constexpr auto kFields = json::Fields(
      json::Field("name", &Profile::name), json::Field("display_name", &Profile::display_name),
      json::Field("description", &Profile::description),
      json::Field("resource_overrides", &Profile::resource_overrides),
      json::Field("parameters", &Profile::parameters));
};

struct ComponentSchema {
  std::optional<std::string> component;
  std::optional<std::string> version;
  std::optional<std::map<std::string, InstallMode>> install_modes;
  std::optional<std::map<std::string, Profile>> profiles;
  std::optional<ResourceRequirements> resource_requirements;
  std::optional<std::vector<json::Value>> parameters;

  static constexpr auto kFields =
      json::Fields(json::Field("Component", &ComponentSchema::component),
                   json::Field("Version", &ComponentSchema::version),
                   json::Field("install_modes", &ComponentSchema::install_modes),
                   json::Field("profiles", &ComponentSchema::profiles),
                   json::Field("ResourceRequirements", &ComponentSchema::resource_requirements),
                   json::Field("Parameters", &ComponentSchema::parameters));
};

}  // namespace tovak::tolvi
