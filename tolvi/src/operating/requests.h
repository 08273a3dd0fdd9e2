// The dashboard's calls to korvend. They block, so only tasks make them.

#pragma once

#include "tolvi/src/handlers/context.h"
#include "tolvi/src/operating/messages.h"

namespace tovak::tolvi::operating {

Result<DetailedProcessStatusResponse> get_process_status(const Task& task);
Result<ComponentsStatusResponse> get_components_status(const Task& task);
Result<CurrentMetricsResponse> get_current_metrics(const Task& task);
// The newest 40.
Result<EventsListResponse> get_events(const Task& task);
Result<MaintenanceStatusResponse> get_maintenance_status(const Task& task);
Result<ApplianceUpgradesStatus> get_appliance_upgrades(const Task& task);
Result<ApplianceApplyNowResponse> apply_appliance_upgrades_now(const Task& task);

Result<OsConfig> get_os_config(const Task& task);

// vozida merges the values into what it has stored.
struct SectionChange {
  std::string_view section;  // A constant.
  json::Value values;
};

// Stores the changes in order, then has vozida apply all that it has stored. A failure undoes
// nothing: what was stored before it takes effect with the next apply.
Result<> change_os_config(const Task& task, const std::vector<SectionChange>& changes);

}  // namespace tovak::tolvi::operating
