#include "tolvi/src/operating/maintenance/state.h"

#include "base/text/text.h"
#include "tolvi/src/api/error.h"
#include "tolvi/src/operating/texts.h"

namespace tovak::tolvi::operating {

void MaintenanceTabState::apply_status(const MaintenanceStatusResponse& status, Instant now) {
  loading = fetching = false;
  loaded = true;
  status_error.reset();
  last_fetch = now;
  schedule_enabled = status.config.enabled;
  schedule = status.config.schedule;
  pending_upgrades = status.pending_upgrades;
  active_upgrade = status.active_upgrade;
}

void MaintenanceTabState::apply_process_status_loaded(const DetailedProcessStatusResponse& status) {
  const InstallationInfoBody& installed = status.installation;
  component_label =
      known_display_name(installed).value_or(text::ReplaceAll(installed.component, "-", " "));
  component_version = installed.version;
}

void MaintenanceTabState::apply_appliance_status(const ApplianceUpgradesStatus& status) {
  appliance_error.reset();
  os_image_version = status.current_versions.os_image;
  appliance_core_version = status.current_versions.appliance_core;
  apply_now = status.apply_now;
  appliance_upgrades = status.upgrades;
}

void MaintenanceTabState::apply_appliance_apply_now_complete(
    const Result<ApplianceApplyNowResponse>& result) {
  applying = false;
  appliance_error = failure_message(result);
  if (!result) return;
  apply_now = {result->armed, result->captured_kinds, result->requested_at, result->blocked_by};
  last_fetch.reset();
}

void MaintenanceTabState::apply_status_error(std::string text) {
  loading = fetching = false;
  if (!upgrade_under_way()) status_error = std::move(text);
}

void MaintenanceTabState::apply_appliance_status_error(std::string text) {
  if (!upgrade_under_way()) appliance_error = std::move(text);
}

size_t MaintenanceTabState::pending_appliance_upgrade_count() const {
  return std::ranges::count(appliance_upgrades, "pending", &ApplianceUpgradeRow::phase);
}

bool MaintenanceTabState::appliance_simple_idle() const {
  return appliance_upgrades.empty() && !apply_now.armed && !applying;
}

bool MaintenanceTabState::upgrade_under_way() const {
  const auto started = [](const ApplianceUpgradeRow& row) {
    return row.phase == "applying" || row.phase == "restarting" || row.phase == "rebooting";
  };
  return applying || apply_now.armed || active_upgrade ||
         std::ranges::any_of(appliance_upgrades, started);
}

}  // namespace tovak::tolvi::operating
