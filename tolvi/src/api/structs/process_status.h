// What korvend has installed and is running. Times are RFC 3339.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace tovak::tolvi {

struct ProcessStatusBody {
  std::string started_at;  // Of korvend itself.

  static constexpr auto kFields =
      json::Fields(json::Field("started_at", &ProcessStatusBody::started_at));
};

struct InstallationInfoBody {
  std::string component;  // Empty until korvend has a supervisor.
  std::string display_name;
  std::string version;  // "--" when unknown.

  static constexpr auto kFields =
      json::Fields(json::Field("component", &InstallationInfoBody::component),
                   json::Field("display_name", &InstallationInfoBody::display_name).Defaulted(),
                   json::Field("version", &InstallationInfoBody::version).Defaulted());
};

struct DetailedProcessStatusResponse {
  std::string status;  // The main component's state.
  ProcessStatusBody process;
  InstallationInfoBody installation;

  static constexpr auto kFields =
      json::Fields(json::Field("status", &DetailedProcessStatusResponse::status),
                   json::Field("process", &DetailedProcessStatusResponse::process),
                   json::Field("installation", &DetailedProcessStatusResponse::installation));
};

struct ComponentStatusEntry {
  std::string name;
  std::optional<std::string> display_name;
  std::optional<std::string> type;  // "main" or "sub".
  std::string state;
  std::optional<std::string> activity;
  std::optional<std::string> version;
  std::optional<int32_t> pid;
  std::optional<std::string> started_at;
  std::optional<std::string> last_event;
  std::optional<std::string> last_event_time;

  static constexpr auto kFields =
      json::Fields(json::Field("name", &ComponentStatusEntry::name),
                   json::Field("display_name", &ComponentStatusEntry::display_name),
                   json::Field("type", &ComponentStatusEntry::type),
                   json::Field("state", &ComponentStatusEntry::state),
                   json::Field("activity", &ComponentStatusEntry::activity),
                   json::Field("version", &ComponentStatusEntry::version),
                   json::Field("pid", &ComponentStatusEntry::pid),
                   json::Field("started_at", &ComponentStatusEntry::started_at),
                   json::Field("lastEvent", &ComponentStatusEntry::last_event),
                   json::Field("lastEventTime", &ComponentStatusEntry::last_event_time));
};

struct ComponentDownloadStatus {
  std::string component_name;
  std::string version;
  int32_t progress = 0;  // Percent.
  int64_t bytes_total = 0;
  int64_t bytes_done = 0;
  double speed_bps = 0;
  std::string status;
  std::string activity;

  static constexpr auto kFields =
      json::Fields(json::Field("component_name", &ComponentDownloadStatus::component_name),
                   json::Field("version", &ComponentDownloadStatus::version).Defaulted(),
                   json::Field("progress", &ComponentDownloadStatus::progress).Defaulted(),
                   json::Field("bytes_total", &ComponentDownloadStatus::bytes_total).Defaulted(),
                   json::Field("bytes_done", &ComponentDownloadStatus::bytes_done).Defaulted(),
                   json::Field("speed_bps", &ComponentDownloadStatus::speed_bps).Defaulted(),
                   json::Field("status", &ComponentDownloadStatus::status).Defaulted(),
                   json::Field("activity", &ComponentDownloadStatus::activity).Defaulted());
};

// Unreadable for the moment in which korvend has no supervisor yet, and sends null for both lists.
struct ComponentsStatusResponse {
  std::vector<ComponentStatusEntry> components;
  std::vector<ComponentDownloadStatus> downloads;

  static constexpr auto kFields =
      json::Fields(json::Field("components", &ComponentsStatusResponse::components),
                   json::Field("downloads", &ComponentsStatusResponse::downloads).Defaulted());
};

}  // namespace tovak::tolvi
