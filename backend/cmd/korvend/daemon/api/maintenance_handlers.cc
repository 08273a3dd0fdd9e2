// When upgrades may run, and the operator's ways of running them now.

#include "backend/cmd/korvend/daemon/api/handlers.h"
#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/paths/paths.h"
#include "base/crypto/encoding.h"
#include "base/crypto/secret.h"
#include "base/os/env.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "base/text/text.h"

namespace tovak::daemon {
namespace {

using supervisor::MaintenanceService;

struct maintenanceUpdateRequest {
  bool enabled = false;
  std::vector<supervisor::MaintenanceWindow> schedule;

  static constexpr auto kFields =
      json::Fields(json::Field("enabled", &maintenanceUpdateRequest::enabled),
                   json::Field("schedule", &maintenanceUpdateRequest::schedule));
};

MaintenanceService* maintenanceOrReply(Daemon& daemon, ResponseWriter& reply) {
  if (auto* supervisor = daemon.GetSupervisor()) return &supervisor->GetMaintenanceService();
  reply.Error(503, "Maintenance service not available");
  return nullptr;
}

void replyOutcome(ResponseWriter& reply, const Result<void>& outcome) {
  if (!outcome) return reply.Error(500, outcome.error().message());
  reply.Json(200, {{"status", "ok"}});
}

// Gives the path of the original.
Result<std::string> copyRunningProgram(const std::string& destination) {
  const std::string running = TRY(os::Executable(), "failed to resolve current binary");
  const std::string source = TRY(os::RealPath(running), "failed to resolve symlinks");
  TRY(copyBinary(source, destination), "failed to copy binary");
  return source;
}

// Removes the copy if it cannot be switched to.
Result<void> restartIntoCopy(RestartSignals& restart, const std::string& copy) {
  const std::string program = os::Base(copy);
  if (auto switched = SwitchProgram(os::Dir(copy), program); !switched) {
    const Error error =
        switched.error().Wrap(switched.error().Is(kErrTempSymlink) ? "Failed to create temp symlink"
                                                                   : "Failed to rename symlink");
    launcherlog::Error("[Debug] {}", error);
    (void)os::Remove(copy);
    return Fail(error);
  }
  launcherlog::Info("[Debug] Launcher symlink updated: korvend -> {}", program);
  launcherlog::Info("[Debug] Requesting self-update restart (exit code 42)");
  restart.SignalSelfUpdate();
  return {};
}

}  // namespace

void handleMaintenanceGet(Daemon& daemon, Request&, ResponseWriter& reply) {
  MaintenanceService* maintenance = maintenanceOrReply(daemon, reply);
  if (!maintenance) return;
  const auto config = maintenance->GetConfig();
  if (!config) return reply.Error(500, config.error().message());
  reply.Json(200, {{"config", json::ToValue(*config)},
                   {"in_window", maintenance->IsInScheduledWindowWithConfig(*config)},
                   {"pending_upgrades", json::ToValue(maintenance->GetPendingUpgrades())}});
}

void handleMaintenancePut(Daemon& daemon, Request& request, ResponseWriter& reply) {
  MaintenanceService* maintenance = maintenanceOrReply(daemon, reply);
  if (!maintenance) return;
  const auto body = request.ReadJson<maintenanceUpdateRequest>();
  if (!body) return reply.Error(400, "Invalid request body");
  replyOutcome(reply, maintenance->UpdateConfig(body->enabled, body->schedule));
}

void handleMaintenanceActivate(Daemon& daemon, Request&, ResponseWriter& reply) {
  if (MaintenanceService* maintenance = maintenanceOrReply(daemon, reply)) {
    replyOutcome(reply, maintenance->ActivateManualMode());
  }
}

void handleMaintenanceDeactivate(Daemon& daemon, Request&, ResponseWriter& reply) {
  if (MaintenanceService* maintenance = maintenanceOrReply(daemon, reply)) {
    replyOutcome(reply, maintenance->DeactivateManualMode());
  }
}

void handleUpgradeNow(Daemon& daemon, Request& request, ResponseWriter& reply) {
  launcherlog::Info("[API] handleUpgradeNow: {} {}", request.method, request.path);
  if (!http::RequireMethod(request, reply, "POST")) return;
  const auto parts = text::Split(text::TrimPrefix(request.path, "/api/upgrade/"), "/");
  if (parts.size() < 2 || parts[1] != "now") {
    launcherlog::Warn("[API] handleUpgradeNow: invalid URL format, parts=[{}]",
                      text::Join(parts, " "));
    return reply.Error(400, "Invalid URL format, expected /api/upgrade/{component}/now");
  }
  const std::string component(parts[0]);
  launcherlog::Info("[API] handleUpgradeNow: component={}", component);
  MaintenanceService* maintenance = maintenanceOrReply(daemon, reply);
  if (!maintenance)
    return launcherlog::Error("[API] handleUpgradeNow: maintenance service not available");

  switch (maintenance->TriggerUpgradeNow(component)) {
    case supervisor::TriggerUpgradeNowResult::kStarted:
      launcherlog::Info("[API] Triggered immediate upgrade for {}", component);
      return reply.Json(200, {{"component", component}, {"status", "ok"}});
    case supervisor::TriggerUpgradeNowResult::kBlockedByApplianceUpgrade:
      launcherlog::Warn("[API] handleUpgradeNow: blocked {} because appliance upgrade is in flight",
                        component);
      return reply.Error(409,
                         "Upgrade could not be triggered because an appliance upgrade is already "
                         "running. Try again later.");
    case supervisor::TriggerUpgradeNowResult::kNotFound:
      launcherlog::Warn("[API] handleUpgradeNow: no pending upgrade for {}", component);
      return reply.Error(404, "No pending upgrade for component: " + component);
  }
}

// A self-update to a copy of the running program, for trying the consoles' handling of one.
void handleSimulateLauncherUpdate(Daemon& daemon, Request& request, ResponseWriter& reply) {
  std::string mode = request.query.Get("mode");
  if (mode.empty()) mode = "pending";
  if (mode != "pending" && mode != "immediate") {
    return reply.Error(400, "mode must be 'pending' or 'immediate'");
  }
  MaintenanceService* maintenance = nullptr;
  if (mode == "pending" && !(maintenance = maintenanceOrReply(daemon, reply))) return;

  const std::string hash = crypto::HexEncode(crypto::RandomBytes(8));
  const std::string copy = os::Join(paths::LauncherDir(), "korvend-" + hash);
  const auto source = copyRunningProgram(copy);
  if (!source) return reply.Error(500, source.error().message());
  launcherlog::Info("[Debug] Simulated launcher update: copied {} -> {} (mode: {})", *source, copy,
                    mode);

  if (maintenance) {
    maintenance->RegisterPendingUpgrade(
        kLauncherComponent, "0.0.1-debug", hash,
        [&daemon, copy](const Context&) { (void)restartIntoCopy(daemon.restart(), copy); });
    launcherlog::Info(
        "[Debug] Registered pending launcher upgrade (hash: {}) — use 'Upgrade Now' or wait for "
        "maintenance window",
        hash);
  } else if (auto restarted = restartIntoCopy(daemon.restart(), copy); !restarted) {
    return reply.Error(500, restarted.error().message());
  }
  reply.Json(200, {{"dest", copy}, {"hash", hash}, {"mode", mode}, {"status", "ok"}});
}

}  // namespace tovak::daemon
