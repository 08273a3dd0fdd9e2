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
struct OverviewDataLoaded {
  // This and the next four are asked for in every round, so they need no optional. A default
  // Fetched holds an empty reply and not an error, so the fields mean something only once the
  // requests have been joined.
  Fetched<DetailedProcessStatusResponse> process;
  Fetched<ComponentsStatusResponse> components;
  Fetched<CurrentMetricsResponse> metrics;
  Fetched<EventsListResponse> events;
  Fetched<MaintenanceStatusResponse> maintenance;
  // Two layers with three outcomes: an empty optional was not asked for, an optional with an error
  // failed, and one with a value is the reply. Test the outer layer first.
  std::optional<Fetched<ApplianceUpgradesStatus>> appliance_upgrades;
  // Asked for together with the two below, in the slower rhythm of vozida.
  std::optional<Fetched<OsConfig>> os_config;
  std::optional<Fetched<OsConnectivityChecks>> connectivity;
  std::optional<Fetched<CurrentNetworkAddressResponse>> current_address;
};

// One request names this type and the next, and is answered by one of them.
struct NetworkConfigLoaded {
  OsConfig config;
};
struct NetworkConfigLoadFailed {
  std::string error;
};
// The apply task sets exactly one of the two. A change that went through but could not be read
// back also arrives as an error.
struct NetworkApplyFinished {
  std::optional<OsConfig> config;  // As read back.
  std::optional<std::string> error;
};

struct SystemConfigLoaded {
  OsConfig config;
};
struct SystemConfigLoadFailed {
  std::string error;
};
struct SystemChangeFinished {
  std::optional<std::string> error;
};
struct RebootFinished {
  std::optional<std::string> error;
};
struct ShutdownFinished {
  std::optional<std::string> error;
};

struct MaintenanceStatusLoaded {
  MaintenanceStatusResponse status;
};
struct MaintenanceStatusLoadFailed {
  std::string error;
};
struct MaintenanceProcessStatusLoaded {
  DetailedProcessStatusResponse status;
};
struct MaintenanceProcessStatusLoadFailed {
  std::string error;
};
struct ApplianceUpgradesLoaded {
  ApplianceUpgradesStatus status;
};
struct ApplianceUpgradesLoadFailed {
  std::string error;
};
// Carries the whole Result, so the receiver still has the Error itself and not just a text made
// from it.
struct ApplianceApplyNowFinished {
  Result<ApplianceApplyNowResponse> result;
};

using Message =
    std::variant<OverviewDataLoaded, NetworkConfigLoaded, NetworkConfigLoadFailed,
                 NetworkApplyFinished, SystemConfigLoaded, SystemConfigLoadFailed,
                 SystemChangeFinished, RebootFinished, ShutdownFinished, MaintenanceStatusLoaded,
                 MaintenanceStatusLoadFailed, MaintenanceProcessStatusLoaded,
                 MaintenanceProcessStatusLoadFailed, ApplianceUpgradesLoaded,
                 ApplianceUpgradesLoadFailed, ApplianceApplyNowFinished>;

// Marks the message as one for the operating stage. It is taken by value, so a temporary is moved
// all the way through.
inline AppMessage to_message(Message message) {
  return ModeMessage(Stage::kOperation, std::move(message));
}

}  // namespace tovak::tolvi::operating
