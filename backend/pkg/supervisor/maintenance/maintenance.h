// Decides when upgrades may run, and holds those that must wait.

#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backend/pkg/db/db.h"
#include "backend/pkg/supervisor/events/events.h"
#include "base/sync/task_group.h"

namespace tovak::supervisor {

// In UTC. When `end` is not after `start`, the window is the two ends of each listed day: it never
// reaches into the next. A time that is not like "02:00" keeps it shut.
struct MaintenanceWindow {
  std::vector<int64_t> days;  // 0 is Sunday.
  std::string start;
  std::string end;

  static constexpr auto kFields = json::Fields(json::Field("days", &MaintenanceWindow::days),
                                               json::Field("start", &MaintenanceWindow::start),
                                               json::Field("end", &MaintenanceWindow::end));
};

struct MaintenanceConfig {
  bool enabled = false;  // The schedule is in force.
  std::vector<MaintenanceWindow> schedule;
  bool manual_mode_active = false;
  std::optional<Time> manual_mode_activated_at;
  Time updated_at;

  static constexpr auto kFields = json::Fields(
      json::Field("enabled", &MaintenanceConfig::enabled),
      json::Field("schedule", &MaintenanceConfig::schedule).NullIfEmpty(),
      json::Field("manual_mode_active", &MaintenanceConfig::manual_mode_active),
      json::Field("manual_mode_activated_at", &MaintenanceConfig::manual_mode_activated_at)
          .OmitEmpty(),
      json::Field("updated_at", &MaintenanceConfig::updated_at));
};

enum class TriggerUpgradeNowResult { kStarted, kNotFound, kBlockedByApplianceUpgrade };

constexpr auto JsonNames(TriggerUpgradeNowResult) {
  using enum TriggerUpgradeNowResult;
  return json::Names<TriggerUpgradeNowResult>(
      {{kStarted, "started"},
       {kNotFound, "not_found"},
       {kBlockedByApplianceUpgrade, "blocked_by_appliance_upgrade"}});
}

class ApplianceUpgradeGate {
 public:
  virtual ~ApplianceUpgradeGate() = default;
  // Whether an upgrade of the appliance itself has begun.
  virtual bool AnyInFlight() = 0;
};

// Safe for any thread. Every decision reads the stored configuration afresh; pending upgrades live
// in memory only, since the pollers find them again.
class MaintenanceService {
 public:
  // Runs on a task of the service, whose context ends when the service stops.
  using Trigger = std::function<void(const Context&)>;

  MaintenanceService(db::Database& db, Events& events, Clock& clock = SystemClock())
      : db_(db), events_(events), clock_(clock) {}

  // The gate must last until Stop.
  void SetApplianceUpgradeGate(ApplianceUpgradeGate* gate) { gate_ = gate; }

  // Until something is stored: Sundays from 02:00 to 04:00.
  Result<MaintenanceConfig> GetConfig();
  Result<void> UpdateConfig(bool enabled, const std::vector<MaintenanceWindow>& windows);
  // Manual mode allows upgrades until it is switched off, and at once triggers those pending.
  Result<void> ActivateManualMode();
  Result<void> DeactivateManualMode();

  // In manual mode or an enabled window, unless the appliance itself is being upgraded.
  bool IsUpgradeAllowed();
  // These two look at the windows alone.
  bool IsInScheduledWindow();
  bool IsInScheduledWindowWithConfig(const MaintenanceConfig& config) const;

  // Replaces the component's earlier one. If upgrades are allowed now, all pending ones run.
  void RegisterPendingUpgrade(const std::string& component, const std::string& version,
                              const std::string& sha256, Trigger trigger);
  // Runs the trigger here and now if upgrades are allowed, and otherwise registers it.
  void UpgradeWhenAllowed(const PendingUpgradeInfo& upgrade, std::function<void()> trigger);
  // The operator's override, which ignores the windows.
  TriggerUpgradeNowResult TriggerUpgradeNow(const std::string& component);
  std::vector<PendingUpgradeInfo> GetPendingUpgrades() const;

  // Looks for an open window once a minute.
  void StartWatcher(const Context& ctx);
  // Cancels and joins the watcher and the triggers. Not to be called from a trigger.
  void Stop() { tasks_.Stop(); }

 private:
  struct PendingUpgrade {
    PendingUpgradeInfo info;
    Trigger trigger;
  };
  using Pending = std::map<std::string, PendingUpgrade>;

  static std::vector<PendingUpgradeInfo> describe(const Pending& pending);
  bool applianceGateAllows() const;
  void notifyPendingChange();
  void triggerAllPending();

  db::Database& db_;
  Events& events_;
  Clock& clock_;
  std::atomic<ApplianceUpgradeGate*> gate_ = nullptr;
  Guarded<Pending> pending_;
  TaskGroup tasks_;
};

}  // namespace tovak::supervisor
