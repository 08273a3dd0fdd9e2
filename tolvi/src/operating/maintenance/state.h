#pragma once

#include "base/time/time.h"
#include "term/layout.h"
#include "tolvi/src/api/structs/appliance_upgrades.h"
#include "tolvi/src/api/structs/maintenance.h"
#include "tolvi/src/api/structs/process_status.h"

namespace tovak::tolvi::operating {

struct MaintenanceTabState {
  std::string component_label, component_version;
  std::string os_image_version, appliance_core_version;

  bool schedule_enabled = false;
  std::vector<MaintenanceWindow> schedule;
  std::vector<PendingUpgradeInfo> pending_upgrades;
  std::optional<ActiveUpgradeInfo> active_upgrade;
  std::vector<ApplianceUpgradeRow> appliance_upgrades;
  ApplianceApplyNowState apply_now;

  bool loaded = false;   // A status has arrived.
  bool loading = false;  // There is nothing to show yet, not even an error.
  bool fetching = false;
  bool applying = false;              // The request to apply the updates now is on its way.
  std::optional<Instant> last_fetch;  // Without one, the next tick fetches.
  std::optional<std::string> status_error, appliance_error;

  bool confirm_open = false;
  bool confirm_apply_focused = false;
  term::Rect confirm_cancel_area, confirm_apply_area;  // As last drawn.

  void apply_status(const MaintenanceStatusResponse& status, Instant now);
  void apply_process_status_loaded(const DetailedProcessStatusResponse& status);
  void apply_appliance_status(const ApplianceUpgradesStatus& status);
  void apply_appliance_apply_now_complete(const Result<ApplianceApplyNowResponse>& result);

  // Both drop the text during an upgrade, when korvend is expected to go away.
  void apply_status_error(std::string text);
  void apply_appliance_status_error(std::string text);

  size_t pending_appliance_upgrade_count() const;
  bool appliance_simple_idle() const;

 private:
  bool upgrade_under_way() const;
};

}  // namespace tovak::tolvi::operating
