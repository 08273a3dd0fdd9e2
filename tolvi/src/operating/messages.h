// What the tasks of the operating dashboard report.

#pragma once

#include <expected>
#include <variant>

#include "tolvi/src/api/structs/appliance_upgrades.h"
#include "tolvi/src/api/structs/maintenance.h"
#include "tolvi/src/api/structs/metrics.h"
#include "tolvi/src/api/structs/network.h"
#include "tolvi/src/api/structs/os_config.h"
#include "tolvi/src/api/structs/process_status.h"
#include "tolvi/src/handlers/messages.h"

namespace tovak::tolvi::operating {

// A reply, or a line that names the request and says why it failed.
template <typename T>
using Fetched = std::expected<T, std::string>;

// What was not asked for this time is absent.
struct OverviewLoaded {
  Fetched<DetailedProcessStatusResponse> process;
  Fetched<ComponentsStatusResponse> components;
  Fetched<CurrentMetricsResponse> metrics;
  Fetched<EventsListResponse> events;
  Fetched<MaintenanceStatusResponse> maintenance;
  std::optional<Fetched<ApplianceUpgradesStatus>> appliance_upgrades;
  std::optional<Fetched<OsConfig>> os_config;
  std::optional<Fetched<OsConnectivityChecks>> connectivity;
  std::optional<Fetched<CurrentNetworkAddressResponse>> current_address;
};

struct NetworkConfigLoaded {
  OsConfig config;
};
struct NetworkConfigFailed {
  std::string error;
};
struct NetworkConfigApplied {
  std::optional<OsConfig> config;  // As read back.
  std::optional<std::string> error;
};

struct SystemConfigLoaded {
  OsConfig config;
};
struct SystemConfigFailed {
  std::string error;
};
struct SystemSettingApplied {
  std::optional<std::string> error;
};
struct RebootRequested {
  std::optional<std::string> error;
};
struct ShutdownRequested {
  std::optional<std::string> error;
};

struct MaintenanceStatusLoaded {
  MaintenanceStatusResponse status;
};
struct MaintenanceStatusFailed {
  std::string error;
};
struct ProcessStatusLoaded {
  DetailedProcessStatusResponse status;
};
struct ProcessStatusFailed {
  std::string error;
};
struct ApplianceUpgradesLoaded {
  ApplianceUpgradesStatus status;
};
struct ApplianceUpgradesFailed {
  std::string error;
};
struct ApplyNowFinished {
  Result<ApplianceApplyNowResponse> result;
};

using Message =
    std::variant<OverviewLoaded, NetworkConfigLoaded, NetworkConfigFailed, NetworkConfigApplied,
                 SystemConfigLoaded, SystemConfigFailed, SystemSettingApplied, RebootRequested,
                 ShutdownRequested, MaintenanceStatusLoaded, MaintenanceStatusFailed,
                 ProcessStatusLoaded, ProcessStatusFailed, ApplianceUpgradesLoaded,
                 ApplianceUpgradesFailed, ApplyNowFinished>;

inline AppMessage to_message(Message message) {
  return ModeMessage(Stage::kOperation, std::move(message));
}

}  // namespace tovak::tolvi::operating
