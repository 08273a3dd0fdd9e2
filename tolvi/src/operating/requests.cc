/*
 * Gives each request of the dashboard a typed function over the task's API client. The reads and
 * the immediate upgrade are single calls whose template argument names the response type, and
 * their result goes back unchanged. Changing the OS settings is the exception, a chain of patches
 * closed by one apply.
 */
#include "tolvi/src/operating/requests.h"

namespace tovak::tolvi::operating {

Result<DetailedProcessStatusResponse> get_process_status(const Task& task) {
  return task.api.get<DetailedProcessStatusResponse>(task, "/api/process/status");
}

Result<ComponentsStatusResponse> get_components_status(const Task& task) {
  return task.api.get<ComponentsStatusResponse>(task, "/api/components/status");
}

Result<CurrentMetricsResponse> get_current_metrics(const Task& task) {
  return task.api.get<CurrentMetricsResponse>(task, "/api/metrics/current");
}

Result<EventsListResponse> get_events(const Task& task) {
  return task.api.get<EventsListResponse>(task, "/api/events?limit=40");
}

Result<MaintenanceStatusResponse> get_maintenance_status(const Task& task) {
  return task.api.get<MaintenanceStatusResponse>(task, "/api/maintenance");
}

Result<ApplianceUpgradesStatus> get_appliance_upgrades(const Task& task) {
  return task.api.get<ApplianceUpgradesStatus>(task, "/api/appliance/upgrades");
}

Result<ApplianceApplyNowResponse> apply_appliance_upgrades_now(const Task& task) {
  return task.api.post<ApplianceApplyNowResponse>(task, "/api/appliance/upgrades/apply-now");
}

Result<OsConfig> get_os_config(const Task& task) { return task.api.get_os_config(task); }

Result<> change_os_config(const Task& task, const std::vector<SectionChange>& changes) {
  for (const auto& [section, values] : changes) {
    // TRY returns the first error. If the second of three sections fails, the third is not sent
    // and apply is not reached. An empty list goes straight to apply.
    TRY(task.api.patch_os_config_section(task, section, values));
  }
  return task.api.apply_os_config(task);
}

}  // namespace tovak::tolvi::operating
