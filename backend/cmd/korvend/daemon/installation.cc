#include "backend/cmd/korvend/daemon/installation.h"

#include "backend/pkg/packageclient/client.h"
#include "base/os/path.h"

namespace tovak::daemon {
namespace {

// A setting that was saved while the file was being written keeps its new value.
Result<void> storeEffective(db::Database& db, const db::Parameters& stored,
                            const db::Parameters& effective) {
  return db.GetDB().Transaction([&]() -> Result<void> {
    auto latest = TRY(db.GetInstalledConfig());
    if (!latest) return {};
    db::Parameters merged = effective;
    for (const auto& [name, value] : latest->parameters) {
      const auto before = stored.find(name);
      if (before == stored.end() || before->second != value) merged[name] = value;
    }
    latest->parameters = std::move(merged);
    return db.SetInstalledConfig(*latest);
  });
}

}  // namespace

setup::ComponentDirs DirsOf(const std::string& root, const std::string& component) {
  return {.software = os::Join(root, "software", component),
          .data = os::Join(root, "data", component)};
}

std::string ModeOf(const db::InstalledConfig& config) {
  return config.mode.empty() ? setup::kModeBootstrap : config.mode;
}

Result<setup::ComponentSchema> InstalledSchema(const Context& ctx, const setup::Service& installer,
                                               const std::string& component) {
  return installer.schemas().GetInstalledComponentSchema(ctx, component,
                                                         std::string(packageclient::kArchitecture));
}

supervisor::MainComponentConfig resolveComponentConfig(const setup::ComponentSchema& schema,
                                                       const std::string& root,
                                                       const std::string& name) {
  const setup::RuntimeConfig& runtime = schema.orchestration.runtime;
  const setup::ComponentDirs dirs = DirsOf(root, name);
  const std::string bin = os::Join(dirs.software, "bin");
  supervisor::MainComponentConfig config{
      .name = name,
      .display_name = schema.display_name,
      .command = runtime.command.empty() ? std::vector{os::Join(bin, name)} : runtime.command,
      .working_dir = runtime.working_dir.empty() ? bin : runtime.working_dir,
      .startup_indicator = runtime.startup_indicator,
      .upgrade_policy = schema.orchestration.upgrade.policy,
      .logging = schema.logging,
  };
  if (const auto& file = runtime.config_file) {
    config.native_config_path = dirs.Expand(file->path);
    if (!file->env_var.empty()) config.env_vars[file->env_var] = config.native_config_path;
  } else {
    config.config_path = os::Join(bin, ".launcher.env");
  }
  return config;
}

Result<void> RebuildConfiguration(const Context& ctx, setup::Service& installer,
                                  const db::InstalledConfig& config) {
  const std::string& name = config.component;
  const auto schema =
      TRY(InstalledSchema(ctx, installer, name), "failed to load schema for {}", name);
  const auto effective =
      TRY(installer.RebuildConfigFile(name, schema, ModeOf(config), config.parameters,
                                      DirsOf(installer.root(), name)),
          "failed to rebuild configuration for {}", name);
  if (effective == config.parameters) return {};
  TRY(storeEffective(installer.db(), config.parameters, effective),
      "failed to persist rebuilt configuration");
  return {};
}

}  // namespace tovak::daemon
