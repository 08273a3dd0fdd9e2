// How the supervisor is told to run each component.

#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backend/pkg/setup/schema/schema.h"
#include "backend/pkg/supervisor/events/state.h"

namespace tovak::supervisor {

using setup::InvocationPolicy;
using setup::LogConfig;
using SubComponentHealthCheck = setup::SubComponentHealthCheckConfig;
using SubComponentRuntimeConfig = setup::SubComponentRuntimeSchemaConfig;
using SubComponentStartupIndicator = setup::StartupIndicator;

struct MainComponentConfig {
  std::string name = "ovix";
  std::string display_name;
  std::vector<std::string> command;
  std::string config_path;         // The environment file, if the component has no file of its own.
  std::string native_config_path;  // Otherwise that file.
  std::string working_dir;
  Environment env_vars;
  std::optional<SubComponentStartupIndicator> startup_indicator;
  std::string upgrade_policy = "coordinated";
  std::string version;
  std::optional<LogConfig> logging;
};

// A variable of a sub-component that is computed, at each start, from the main component's.
struct ApplicabilityParam {
  std::string name;
  std::string binding;  // An expression.
};

struct SubComponentConfig {
  bool IsOnDemand() const { return invocation_policy == setup::kInvocationOnDemand; }
  std::string_view InvocationName() const {
    return invocation_policy.empty() ? setup::kInvocationImmediate : invocation_policy;
  }

  std::string name;
  std::string package;
  bool env_from_main = false;
  InvocationPolicy invocation_policy;  // Empty means "immediate".
  std::string version;
  SubComponentRuntimeConfig runtime;
  SubComponentHealthCheck health_check;
  setup::UpgradeConfig upgrade;
  std::optional<LogConfig> logging;
  std::vector<ApplicabilityParam> applicability_params;
};

using SubComponentConfigs = std::map<std::string, SubComponentConfig>;

SubComponentConfigs SubComponentConfigsFromSchema(const setup::ComponentSchema& schema);
// From the schema.yaml in `dir`.
Result<SubComponentConfigs> LoadSubComponentConfigsFromSoftwareDir(const std::string& dir);

// `fallback` without an indicator, or when its time-out is no duration.
Duration StartupTimeout(const std::optional<SubComponentStartupIndicator>& indicator,
                        Duration fallback);

// Lines of "NAME=value", taken as they stand; anything else is skipped.
Result<Environment> readDotenvFile(const std::string& path);
Result<json::Value> evaluateApplicabilityBinding(const std::string& expression,
                                                 const Environment& env);

// The configured directory if it exists, and otherwise the install path.
std::string resolveSubComponentWorkingDir(const std::string& name, const std::string& configured,
                                          const std::string& install_path);

}  // namespace tovak::supervisor
