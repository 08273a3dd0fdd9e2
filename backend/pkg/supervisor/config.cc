#include "backend/pkg/supervisor/config.h"

#include "backend/pkg/expr/expr.h"
#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::supervisor {

SubComponentConfigs SubComponentConfigsFromSchema(const setup::ComponentSchema& schema) {
  SubComponentConfigs configs;
  for (const auto& [name, declared] : schema.managed_processes) {
    SubComponentConfig config{
        .name = name,
        .package = declared.package,
        .env_from_main = declared.env_from_main,
        .invocation_policy = declared.invocation ? declared.invocation->policy : "",
        .version = declared.version,
        .runtime = declared.runtime,
        .health_check = declared.health_check,
        .upgrade = declared.upgrade,
        .logging = declared.logging,
    };
    if (config.version.empty()) {
      launcherlog::Warn("[Supervisor] No version specified for sub-component {}", name);
      config.version = "unknown";
    }
    for (const auto& [parameter, binding] : schema.ExtractApplicabilityBindings(name)) {
      config.applicability_params.push_back({parameter, binding});
    }
    configs.emplace(name, std::move(config));
  }
  return configs;
}

Result<SubComponentConfigs> LoadSubComponentConfigsFromSoftwareDir(const std::string& dir) {
  std::string path = os::Join(dir, "schema.yaml");
  return SubComponentConfigsFromSchema(
      TRY(setup::ParseSchemaFromFile(path), "parse schema {}", path));
}

Duration StartupTimeout(const std::optional<SubComponentStartupIndicator>& indicator,
                        Duration fallback) {
  return indicator ? ParseDuration(indicator->timeout).value_or(fallback) : fallback;
}

Result<Environment> readDotenvFile(const std::string& path) {
  std::string content = TRY(os::ReadFile(path));
  Environment env;
  for (std::string_view line : text::Lines(content)) {
    line = text::TrimSpace(line);
    if (line.starts_with('#')) continue;
    if (auto entry = text::Cut(line, "=")) env[std::string(entry->first)] = entry->second;
  }
  launcherlog::Debug("[Supervisor] Read {} env vars from {}", env.size(), path);
  return env;
}

Result<json::Value> evaluateApplicabilityBinding(const std::string& expression,
                                                 const Environment& env) {
  json::Value variables = json::ToValue(env);
  auto program = TRY(expr::Compile(expression, expr::Shape::Of(variables)), "compile {}",
                     text::Quote(expression));
  return TRY(program.Run(variables), "eval {}", text::Quote(expression));
}

std::string resolveSubComponentWorkingDir(const std::string& name, const std::string& configured,
                                          const std::string& install_path) {
  if (configured.empty()) return install_path;
  std::string dir = setup::rewriteSchemaPaths(configured);
  if (os::IsDir(dir)) return dir;

  if (install_path.empty()) {
    launcherlog::Warn(
        "[Supervisor] Sub-component {} working_dir {} missing and no install path available", name,
        text::Quote(dir));
    return dir;
  }
  launcherlog::Warn(
      "[Supervisor] Sub-component {} working_dir {} missing; falling back to install path {}", name,
      text::Quote(dir), install_path);
  return install_path;
}

}  // namespace tovak::supervisor
