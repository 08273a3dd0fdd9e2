// How a component and its sub-components are run. Durations are texts such as "30s", and paths may
// hold "{data}" and "{software}"; their users interpret both, and supply the defaults.

#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace tovak::setup {

struct LogFormatConfig {
  std::string timestamp;
  std::string level;

  static constexpr auto kFields =
      json::Fields(json::Field("timestamp", &LogFormatConfig::timestamp),
                   json::Field("level", &LogFormatConfig::level));
};

struct LogConfig {
  std::string color;
  int64_t max_size_mb = 0;
  int64_t max_backups = 0;
  int64_t max_age_days = 0;
  bool compress = false;
  LogFormatConfig format;
  std::map<std::string, std::string> env;

  static constexpr auto kFields = json::Fields(
      json::Field("color", &LogConfig::color), json::Field("max_size_mb", &LogConfig::max_size_mb),
      json::Field("max_backups", &LogConfig::max_backups),
      json::Field("max_age_days", &LogConfig::max_age_days),
      json::Field("compress", &LogConfig::compress), json::Field("format", &LogConfig::format),
      json::Field("env", &LogConfig::env).OmitEmpty());
};

struct StartupIndicator {
  std::string pattern;
  std::string timeout;

  static constexpr auto kFields = json::Fields(json::Field("pattern", &StartupIndicator::pattern),
                                               json::Field("timeout", &StartupIndicator::timeout));
};

struct UpgradeConfig {
  std::string policy;

  static constexpr auto kFields = json::Fields(json::Field("Policy", &UpgradeConfig::policy));
};

// A native configuration file, which takes the place of the environment file.
struct ConfigFileConfig {
  std::string path;
  std::string format;
  std::string env_var;  // Tells the process the file's path.

  static constexpr auto kFields = json::Fields(json::Field("Path", &ConfigFileConfig::path),
                                               json::Field("Format", &ConfigFileConfig::format),
                                               json::Field("EnvVar", &ConfigFileConfig::env_var));
};

struct RuntimeConfig {
  std::vector<std::string> command;
  std::string working_dir;
  bool inject_parameters = false;
  std::optional<ConfigFileConfig> config_file;
  std::string user;
  std::string restart_policy;
  std::string stop_signal;
  std::string stop_timeout;
  std::optional<StartupIndicator> startup_indicator;

  static constexpr auto kFields =
      json::Fields(json::Field("Command", &RuntimeConfig::command).NullIfEmpty(),
                   json::Field("WorkingDir", &RuntimeConfig::working_dir),
                   json::Field("InjectParameters", &RuntimeConfig::inject_parameters),
                   json::Field("ConfigFile", &RuntimeConfig::config_file),
                   json::Field("User", &RuntimeConfig::user),
                   json::Field("RestartPolicy", &RuntimeConfig::restart_policy),
                   json::Field("StopSignal", &RuntimeConfig::stop_signal),
                   json::Field("StopTimeout", &RuntimeConfig::stop_timeout),
                   json::Field("startup_indicator", &RuntimeConfig::startup_indicator).OmitEmpty());
};

struct HealthCheckConfig {
  bool enabled = false;
  std::string endpoint;
  std::string interval;
  std::string timeout;
  int64_t retries = 0;

  static constexpr auto kFields =
      json::Fields(json::Field("Enabled", &HealthCheckConfig::enabled),
                   json::Field("Endpoint", &HealthCheckConfig::endpoint),
                   json::Field("Interval", &HealthCheckConfig::interval),
                   json::Field("Timeout", &HealthCheckConfig::timeout),
                   json::Field("Retries", &HealthCheckConfig::retries));
};

struct OrchestrationConfig {
  RuntimeConfig runtime;
  UpgradeConfig upgrade;
  HealthCheckConfig health_check;

  static constexpr auto kFields =
      json::Fields(json::Field("Runtime", &OrchestrationConfig::runtime),
                   json::Field("Upgrade", &OrchestrationConfig::upgrade),
                   json::Field("HealthCheck", &OrchestrationConfig::health_check));
};

using InvocationPolicy = std::string;
inline constexpr std::string_view kInvocationImmediate = "immediate";
inline constexpr std::string_view kInvocationOnDemand = "on-demand";

struct InvocationConfig {
  InvocationPolicy policy;

  bool IsValid() const { return policy == kInvocationImmediate || policy == kInvocationOnDemand; }

  static constexpr auto kFields = json::Fields(json::Field("policy", &InvocationConfig::policy));
};

struct SubComponentRuntimeSchemaConfig {
  std::vector<std::string> command;
  std::string working_dir;
  std::string user;
  std::string restart_policy;
  std::string stop_signal;
  std::string stop_timeout;
  std::optional<StartupIndicator> startup_indicator;

  static constexpr auto kFields = json::Fields(
      json::Field("Command", &SubComponentRuntimeSchemaConfig::command).NullIfEmpty(),
      json::Field("WorkingDir", &SubComponentRuntimeSchemaConfig::working_dir),
      json::Field("User", &SubComponentRuntimeSchemaConfig::user),
      json::Field("RestartPolicy", &SubComponentRuntimeSchemaConfig::restart_policy),
      json::Field("StopSignal", &SubComponentRuntimeSchemaConfig::stop_signal),
      json::Field("StopTimeout", &SubComponentRuntimeSchemaConfig::stop_timeout),
      json::Field("StartupIndicator", &SubComponentRuntimeSchemaConfig::startup_indicator));
};

struct SubComponentHealthCheckConfig {
  std::string type;
  std::string address;
  std::string interval;
  std::string timeout;
  int64_t retries = 0;

  static constexpr auto kFields =
      json::Fields(json::Field("Type", &SubComponentHealthCheckConfig::type),
                   json::Field("Address", &SubComponentHealthCheckConfig::address),
                   json::Field("Interval", &SubComponentHealthCheckConfig::interval),
                   json::Field("Timeout", &SubComponentHealthCheckConfig::timeout),
                   json::Field("Retries", &SubComponentHealthCheckConfig::retries));
};

struct SubComponentResourcesConfig {
  std::string cpu_limit;
  std::string memory_limit;

  static constexpr auto kFields =
      json::Fields(json::Field("CPULimit", &SubComponentResourcesConfig::cpu_limit),
                   json::Field("MemoryLimit", &SubComponentResourcesConfig::memory_limit));
};

struct SubComponentSchemaConfig {
  std::string description;
  std::string package;
  std::string version;
  bool env_from_main = false;
  std::optional<InvocationConfig> invocation;
  UpgradeConfig upgrade;
  std::optional<LogConfig> logging;
  SubComponentRuntimeSchemaConfig runtime;
  SubComponentHealthCheckConfig health_check;
  SubComponentResourcesConfig resources;

  static constexpr auto kFields =
      json::Fields(json::Field("Description", &SubComponentSchemaConfig::description),
                   json::Field("Package", &SubComponentSchemaConfig::package),
                   json::Field("Version", &SubComponentSchemaConfig::version),
                   json::Field("EnvFromMain", &SubComponentSchemaConfig::env_from_main),
                   json::Field("Invocation", &SubComponentSchemaConfig::invocation),
                   json::Field("Upgrade", &SubComponentSchemaConfig::upgrade),
                   json::Field("Logging", &SubComponentSchemaConfig::logging),
                   json::Field("Runtime", &SubComponentSchemaConfig::runtime),
                   json::Field("HealthCheck", &SubComponentSchemaConfig::health_check),
                   json::Field("Resources", &SubComponentSchemaConfig::resources));
};

}  // namespace tovak::setup
