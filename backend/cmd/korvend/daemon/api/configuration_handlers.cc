// A saved setting is only marked as pending. It reaches the component with restart-all, which
// rewrites the configuration file.

#include "backend/cmd/korvend/daemon/api/handlers.h"
#include "backend/cmd/korvend/daemon/api/parameters.h"
#include "backend/cmd/korvend/daemon/installation.h"
#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/config/config_file.h"
#include "base/text/text.h"

namespace tovak::daemon {
namespace {

constexpr std::string_view kShownAsConnectivity[] = {
    "UPSTREAM",         "UPSTREAM_SNI",      "USE_EDGE_PROXY", "PROXY_ADDR",
    "PROXY_AUTH_TOKEN", "PROXY_CREDENTIALS", "PROXY_SNI"};

struct SaveConfigRequest {
  setup::Values parameters;

  static constexpr auto kFields =
      json::Fields(json::Field("parameters", &SaveConfigRequest::parameters));
};

std::optional<db::InstalledConfig> installedOrReply(Daemon& daemon, ResponseWriter& reply) {
  auto config = daemon.db().GetInstalledConfig();
  if (!config) {
    launcherlog::Error("[Operations API] Failed to get installed config: {}", config.error());
    reply.Error(500, "Failed to get component info");
    return std::nullopt;
  }
  if (*config && !(*config)->component.empty()) return *std::move(config);
  reply.Error(404, "No component installed");
  return std::nullopt;
}

std::optional<setup::ComponentSchema> schemaOrReply(Daemon& daemon, const std::string& component,
                                                    const Request& request, ResponseWriter& reply) {
  auto schema = InstalledSchema(request.ctx, daemon.installer(), component);
  if (schema) return *std::move(schema);
  launcherlog::Error("[Operations API] Failed to load schema for {}: {}", component,
                     schema.error());
  reply.Error(500, "Failed to load component schema");
  return std::nullopt;
}

// An empty set of parameters counts, which the record as it is read cannot tell from none.
bool hasStoredParameters(db::Database& db, const db::InstalledConfig& config) {
  if (!config.parameters.empty()) return true;
  const auto record = json::Parse(db.GetStateValue("installed_config").value_or(""));
  return record && json::Member(*record, "parameters").is_object();
}

void emitEvent(Daemon& daemon, std::string component, std::string message, std::string details) {
  if (supervisor::Supervisor* supervisor = daemon.GetSupervisor()) {
    supervisor->events().EmitSemanticEvent(supervisor::EventSeverity::kInfo, std::move(component),
                                           std::move(message), std::move(details));
  }
}

void reportSaved(Daemon& daemon, const std::string& component,
                 const std::vector<PendingChange>& changes) {
  std::vector<std::string> names, prompts;
  for (const PendingChange& change : changes) {
    names.push_back(change.name);
    prompts.push_back(change.prompt);
  }
  launcherlog::Info(
      "[Operations API] Saved {} changed parameters to database (pending restart): [{}]",
      names.size(), text::Join(names, " "));
  emitEvent(daemon, component, "Configuration saved", text::Join(prompts, ", "));
}

void writeRestartError(ResponseWriter& reply, const std::string& component, const Error& error) {
  if (error.Is(kErrStoppedForReboot)) return reply.Error(503, error.message());
  if (error.Is(supervisor::kErrRestartNotPossible)) {
    launcherlog::Warn("[Operations API] Restart of {} rejected: {}", component, error);
    return reply.Error(
        409, fmt::format("{}. Saved changes remain pending; try again once it settles.", error));
  }
  launcherlog::Error("[Operations API] Failed to restart main component {}: {}", component, error);
  reply.Error(500, fmt::format("Failed to restart {}: {}", component, error));
}

Result<void> regenerateConfigFromDB(Daemon& daemon, const db::InstalledConfig& config) {
  launcherlog::Info("[Operations API] Applying pending config changes from database for {}",
                    config.component);
  if (!config.HasPendingChanges()) {
    launcherlog::Info("[Operations API] No pending changes to apply");
    return {};
  }
  TRY(RebuildConfiguration(daemon.ctx(), daemon.installer(), config));
  launcherlog::Info("[Operations API] Rebuilt configuration for {} ({} pending changes)",
                    config.component, config.pending_changes.size());
  return {};
}

void markApplied(Daemon& daemon, const db::InstalledConfig& config) {
  if (auto cleared = daemon.db().ClearPendingChanges(); !cleared) {
    launcherlog::Warn("[Operations API] failed to clear pending changes: {}", cleared.error());
  }
  if (!config.HasPendingChanges()) return;
  emitEvent(daemon, config.component, "Configuration applied",
            fmt::format("{} parameter(s) updated", config.pending_changes.size()));
}

// Gives those whose restart was accepted.
std::vector<std::string> restartSubComponents(Daemon& daemon, const std::string& component) {
  std::vector<std::string> restarted;
  const auto schema = InstalledSchema(daemon.ctx(), daemon.installer(), component);
  if (!schema) return restarted;
  for (const auto& [name, declared] : schema->managed_processes) {
    if (auto asked = daemon.supervision().RestartComponent(name)) {
      restarted.push_back(name);
    } else {
      launcherlog::Warn("[Operations API] Failed to restart sub-component {}: {}", name,
                        asked.error());
    }
  }
  return restarted;
}

}  // namespace

void handleGetOperationsConfiguration(Daemon& daemon, Request& request, ResponseWriter& reply) {
  launcherlog::Debug("[Operations API] GET /api/operations/configuration");
  const auto config = installedOrReply(daemon, reply);
  if (!config) return;
  const auto schema = schemaOrReply(daemon, config->component, request, reply);
  if (!schema) return;

  const auto dirs = DirsOf(daemon.installer().root(), config->component);
  setup::Values current = config->parameters;
  if (hasStoredParameters(daemon.db(), *config)) {
    launcherlog::Debug("[Operations API] Using installed_config from database ({} parameters)",
                       current.size());
  } else {
    current = ParametersFromFiles(*schema, dirs);
  }
  auto list = ListParameters(*schema, ModeOf(*config), current, dirs,
                             daemon.installer().NewDefaultEvaluator());
  list.requires_restart = config->HasPendingChanges();
  launcherlog::Debug("[Operations API] Returning {} standard, {} advanced parameters for {} v{}",
                     list.standard.size(), list.advanced.size(), list.component, list.version);
  reply.Json(200, list);
}

void handleSaveOperationsConfiguration(Daemon& daemon, Request& request, ResponseWriter& reply) {
  launcherlog::Debug("[Operations API] POST /api/operations/configuration");
  const auto body = request.ReadJson<SaveConfigRequest>();
  if (!body) return reply.Error(400, "Invalid request body");

  std::lock_guard lock(daemon.settings_mutex());
  const auto config = installedOrReply(daemon, reply);
  if (!config) return;
  const auto schema = schemaOrReply(daemon, config->component, request, reply);
  if (!schema) return;
  if (auto editable = CheckEditable(*schema, body->parameters); !editable) {
    return reply.Error(400, editable.error().message());
  }
  if (!hasStoredParameters(daemon.db(), *config)) {
    launcherlog::Warn("[Operations API] No installed config found in database");
    return reply.Error(404, "No installed configuration found");
  }

  const setup::Values changed = ChangedParameters(*schema, config->parameters, body->parameters);
  // What restart-all could not write is not kept for it.
  if (auto writable = setup::CheckConfigValues(*schema, changed); !writable) {
    launcherlog::Warn("[Operations API] Rejected configuration: {}", writable.error());
    return reply.Error(400, writable.error().message());
  }
  std::vector<PendingChange> changes;
  for (const auto& [name, value] : changed) {
    changes.push_back(DescribeChange(*schema, ModeOf(*config), name));
  }
  if (!changed.empty()) {
    if (auto stored = daemon.db().UpdateInstalledConfigParameters(changed); !stored) {
      launcherlog::Error("[Operations API] Failed to update database config: {}", stored.error());
      return reply.Error(500, "Failed to save configuration to database");
    }
    reportSaved(daemon, config->component, changes);
  }
  reply.Json(200, {{"success", true},
                   {"requires_restart", !changed.empty() || config->HasPendingChanges()},
                   {"changed_params", json::ToValue(changes)}});
}

void handleRestartAll(Daemon& daemon, Request&, ResponseWriter& reply) {
  launcherlog::Debug("[Operations API] POST /api/operations/restart-all");
  std::lock_guard lock(daemon.settings_mutex());
  const auto config = installedOrReply(daemon, reply);
  if (!config) return;
  const std::string& main = config->component;

  if (auto possible = daemon.supervision().CanRestartComponent(main); !possible) {
    return writeRestartError(reply, main, possible.error());
  }
  if (auto written = regenerateConfigFromDB(daemon, *config); !written) {
    launcherlog::Error("[Operations API] Failed to regenerate config: {}", written.error());
    return reply.Error(500, fmt::format("Failed to apply configuration: {}", written.error()));
  }
  if (auto asked = daemon.supervision().RestartComponent(main); !asked) {
    return writeRestartError(reply, main, asked.error());
  }
  markApplied(daemon, *config);

  std::vector<std::string> restarted = restartSubComponents(daemon, main);
  restarted.insert(restarted.begin(), main);
  daemon.remote_access().restartTunnel();
  launcherlog::Info("[Operations API] Restarted components: [{}]", text::Join(restarted, " "));
  reply.Json(200, {{"success", true}, {"components", restarted}});
}

void handleRestartStatus(Daemon& daemon, Request& request, ResponseWriter& reply) {
  launcherlog::Debug("[Operations API] GET /api/operations/restart-status");
  const auto stored = daemon.db().GetInstalledConfig();
  if (!stored) {
    launcherlog::Error("[Operations API] Failed to get installed config: {}", stored.error());
    return reply.Error(500, "Failed to read configuration status");
  }

  std::vector<PendingChange> changes;
  if (const auto& config = *stored; config && config->HasPendingChanges()) {
    const auto schema = InstalledSchema(request.ctx, daemon.installer(), config->component)
                            .value_or(setup::ComponentSchema());
    for (const std::string& name : config->pending_changes) {
      if (std::ranges::count(kShownAsConnectivity, name) > 0) continue;
      changes.push_back(DescribeChange(schema, config->mode, name));
    }
    if (changes.size() < config->pending_changes.size()) {
      changes.push_back(UpstreamConnectivityChange());
    }
  }
  reply.Json(200,
             {{"requires_restart", !changes.empty()}, {"pending_changes", json::ToValue(changes)}});
}

}  // namespace tovak::daemon
