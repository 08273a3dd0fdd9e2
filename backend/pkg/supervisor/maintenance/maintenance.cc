#include "backend/pkg/supervisor/maintenance/maintenance.h"

#include <algorithm>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/sync/timer.h"
#include "base/text/text.h"

namespace tovak::supervisor {
namespace {

using enum EventSeverity;

std::vector<MaintenanceWindow> defaultSchedule() {
  return {{.days = {0}, .start = "02:00", .end = "04:00"}};
}

// The minute of the day. "24:00" is its end, and whatever follows the minutes is ignored.
std::optional<int64_t> parseTime(std::string_view time) {
  auto halves = text::Cut(time, ":");
  if (!halves) return std::nullopt;
  std::string_view rest = text::TrimLeft(halves->second, " ");
  auto hours = text::ToInt(text::TrimLeft(halves->first, " "));
  auto minutes = text::ToInt(rest.substr(0, rest.find_first_not_of("0123456789", 1)));
  if (!hours || !minutes) return std::nullopt;
  return int64_t{*hours} * 60 + *minutes;
}

bool isOpen(const MaintenanceWindow& window, const Civil& now) {
  auto start = parseTime(window.start);
  auto end = parseTime(window.end);
  if (!start || !end || std::ranges::count(window.days, now.weekday) == 0) return false;
  int minute = now.hour * 60 + now.minute;
  return *start < *end ? minute >= *start && minute < *end : minute >= *start || minute < *end;
}

std::vector<MaintenanceWindow> readSchedule(const std::string& stored) {
  if (stored.empty()) return {};
  auto schedule = json::Read<std::vector<MaintenanceWindow>>(stored);
  if (schedule) return *schedule;
  launcherlog::Warn("[Maintenance] Failed to parse schedule JSON: {}", schedule.error());
  return {};
}

Result<MaintenanceConfig> readConfig(sqlite::Connection& sql) {
  auto row = TRY(sql.FindRow(
      "SELECT enabled, schedule_json, manual_mode_active, manual_mode_activated_at, updated_at"
      " FROM maintenance_config WHERE id = 1"));
  if (!row) return MaintenanceConfig{.enabled = true, .schedule = defaultSchedule()};

  MaintenanceConfig config{.enabled = row->Bool(0),
                           .schedule = readSchedule(row->Text(1)),
                           .manual_mode_active = row->Bool(2)};
  if (!row->IsNull(3)) config.manual_mode_activated_at = TRY(row->Timestamp(3));
  config.updated_at = TRY(row->Timestamp(4));
  return config;
}

}  // namespace

Result<MaintenanceConfig> MaintenanceService::GetConfig() {
  return TRY(readConfig(db_.GetDB()), "failed to read maintenance config");
}

Result<void> MaintenanceService::UpdateConfig(bool enabled,
                                              const std::vector<MaintenanceWindow>& windows) {
  std::optional<std::string> schedule;
  if (!windows.empty()) schedule = json::Write(windows);
  TRY(db_.GetDB().Exec(R"(
      INSERT INTO maintenance_config (id, enabled, schedule_json, updated_at)
      VALUES (1, ?, ?, datetime('now'))
      ON CONFLICT(id) DO UPDATE SET enabled = excluded.enabled,
        schedule_json = excluded.schedule_json, updated_at = excluded.updated_at)",
                       {enabled, schedule}),
      "failed to update maintenance config");
  launcherlog::Info("[Maintenance] Config updated: enabled={}, windows={}", enabled,
                    windows.size());
  return {};
}

Result<void> MaintenanceService::ActivateManualMode() {
  TRY(db_.GetDB().Exec(R"(
      INSERT INTO maintenance_config
        (id, enabled, schedule_json, manual_mode_active, manual_mode_activated_at, updated_at)
      VALUES (1, 1, ?, 1, datetime('now'), datetime('now'))
      ON CONFLICT(id) DO UPDATE SET manual_mode_active = 1,
        manual_mode_activated_at = datetime('now'), updated_at = datetime('now'))",
                       {json::Write(defaultSchedule())}),
      "failed to activate manual mode");
  launcherlog::Info("[Maintenance] Manual maintenance mode activated");
  events_.EmitSemanticEvent(kInfo, "launcher", "Maintenance mode activated");
  triggerAllPending();
  return {};
}

Result<void> MaintenanceService::DeactivateManualMode() {
  TRY(db_.GetDB().Exec(
          "UPDATE maintenance_config SET manual_mode_active = 0, manual_mode_activated_at = NULL,"
          " updated_at = datetime('now') WHERE id = 1"),
      "failed to deactivate manual mode");
  launcherlog::Info("[Maintenance] Manual maintenance mode deactivated");
  events_.EmitSemanticEvent(kInfo, "launcher", "Maintenance mode deactivated");
  return {};
}

bool MaintenanceService::IsUpgradeAllowed() {
  auto config = GetConfig();
  if (!config) {
    launcherlog::Warn("[Maintenance] Failed to read config, deferring upgrade: {}", config.error());
    return false;
  }
  bool open =
      config->manual_mode_active || (config->enabled && IsInScheduledWindowWithConfig(*config));
  return open && applianceGateAllows();
}

bool MaintenanceService::IsInScheduledWindow() {
  auto config = GetConfig();
  return config && IsInScheduledWindowWithConfig(*config);
}

bool MaintenanceService::IsInScheduledWindowWithConfig(const MaintenanceConfig& config) const {
  Civil now = Zone::Utc().ToCivil(clock_.Now());
  return std::ranges::any_of(config.schedule,
                             [&](const auto& window) { return isOpen(window, now); });
}

void MaintenanceService::RegisterPendingUpgrade(const std::string& component,
                                                const std::string& version,
                                                const std::string& sha256, Trigger trigger) {
  pending_.Lock()->insert_or_assign(
      component, PendingUpgrade{{component, version, sha256}, std::move(trigger)});
  notifyPendingChange();

  if (IsUpgradeAllowed()) {
    launcherlog::Info("[Maintenance] Upgrade window already open, triggering {} v{} immediately",
                      component, version);
    triggerAllPending();
    return;
  }
  launcherlog::Info(
      "[Maintenance] Registered pending upgrade for {} v{} (waiting for maintenance window)",
      component, version);
  events_.EmitSemanticEvent(
      kInfo, component,
      fmt::format("Upgrade to v{} deferred (waiting for maintenance window)", version));
}

void MaintenanceService::UpgradeWhenAllowed(const PendingUpgradeInfo& upgrade,
                                            std::function<void()> trigger) {
  if (IsUpgradeAllowed()) return trigger();
  RegisterPendingUpgrade(upgrade.component, upgrade.version, upgrade.sha256,
                         [trigger = std::move(trigger)](const Context&) { trigger(); });
}

TriggerUpgradeNowResult MaintenanceService::TriggerUpgradeNow(const std::string& component) {
  launcherlog::Info("[Maintenance] TriggerUpgradeNow called for {}", component);
  if (!applianceGateAllows()) {
    launcherlog::Warn(
        "[Maintenance] TriggerUpgradeNow: blocked {} because an appliance upgrade is in flight",
        component);
    events_.EmitSemanticEvent(
        kWarning, component,
        "Upgrade could not be triggered because an appliance upgrade is already running",
        "Try again after the appliance upgrade completes");
    return TriggerUpgradeNowResult::kBlockedByApplianceUpgrade;
  }

  auto entry = pending_.Lock()->extract(component);
  if (!entry) {
    std::vector<std::string> keys;
    for (const auto& pending : GetPendingUpgrades()) keys.push_back(pending.component);
    launcherlog::Warn(
        "[Maintenance] TriggerUpgradeNow: no pending upgrade found for {} (pending keys: [{}])",
        component, text::Join(keys, " "));
    return TriggerUpgradeNowResult::kNotFound;
  }

  auto& [info, trigger] = entry.mapped();
  launcherlog::Info("[Maintenance] Triggering immediate upgrade for {} v{} (user override)",
                    component, info.version);
  events_.EmitSemanticEvent(
      kInfo, component,
      fmt::format("Upgrade to v{} triggered (maintenance override)", info.version));
  tasks_.Go([component, trigger = std::move(trigger)](const Context& ctx) {
    launcherlog::Info("[Maintenance] Running upgrade trigger for {}", component);
    trigger(ctx);
    launcherlog::Info("[Maintenance] Upgrade trigger for {} completed", component);
  });
  notifyPendingChange();
  return TriggerUpgradeNowResult::kStarted;
}

std::vector<PendingUpgradeInfo> MaintenanceService::GetPendingUpgrades() const {
  return describe(*pending_.Lock());
}

void MaintenanceService::StartWatcher(const Context& ctx) {
  tasks_.Go(ctx, [this](const Context& ctx) {
    launcherlog::Info("[Maintenance] Watcher started (checking every 60s)");
    for (Ticker tick(clock_, 60s); tick.Wait(ctx);) {
      size_t count = pending_.Lock()->size();
      if (count == 0 || !IsUpgradeAllowed()) continue;
      launcherlog::Info("[Maintenance] Maintenance window open, triggering {} pending upgrade(s)",
                        count);
      triggerAllPending();
    }
    launcherlog::Info("[Maintenance] Watcher stopped");
  });
}

std::vector<PendingUpgradeInfo> MaintenanceService::describe(const Pending& pending) {
  std::vector<PendingUpgradeInfo> list;
  for (const auto& [component, upgrade] : pending) list.push_back(upgrade.info);
  return list;
}

bool MaintenanceService::applianceGateAllows() const {
  ApplianceUpgradeGate* gate = gate_;
  return gate == nullptr || !gate->AnyInFlight();
}

// Under the lock, so that the last list that subscribers get is the present one.
void MaintenanceService::notifyPendingChange() {
  auto pending = pending_.Lock();
  events_.BroadcastMaintenanceEvent({"pending_changed", describe(*pending)});
}

void MaintenanceService::triggerAllPending() {
  Pending due = pending_.Set({});
  if (!due.empty()) {
    events_.EmitSemanticEvent(
        kInfo, "launcher",
        fmt::format("Maintenance window open, triggering {} pending upgrade(s)", due.size()));
  }
  for (auto& [component, upgrade] : due) {
    launcherlog::Info("[Maintenance] Triggering pending upgrade for {}", component);
    tasks_.Go(std::move(upgrade.trigger));
  }
  notifyPendingChange();
}

}  // namespace tovak::supervisor
