// What the supervisor tells the API and its streams. Times that are texts are RFC 3339 to the
// second, in the local zone.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/pkg/supervisor/events/state.h"
#include "base/json/json.h"

namespace tovak::supervisor {

enum class EventSeverity { kInfo, kWarning, kError };

constexpr auto JsonNames(EventSeverity) {
  return json::Names<EventSeverity>({{EventSeverity::kInfo, "info"},
                                     {EventSeverity::kWarning, "warning"},
                                     {EventSeverity::kError, "error"}});
}

struct StateChangeEvent {
  std::string timestamp;
  std::string component_name;
  State from_state = State::kNotInstalled;
  State to_state = State::kNotInstalled;
  std::string event;  // An EventType, or "activity_update".
  std::string activity;
  int pid = 0;
  std::string started_at;
  bool retry_pending = false;
  std::string next_retry_at;

  static constexpr auto kFields =
      json::Fields(json::Field("timestamp", &StateChangeEvent::timestamp),
                   json::Field("component_name", &StateChangeEvent::component_name),
                   json::Field("from_state", &StateChangeEvent::from_state),
                   json::Field("to_state", &StateChangeEvent::to_state),
                   json::Field("event", &StateChangeEvent::event),
                   json::Field("activity", &StateChangeEvent::activity).OmitEmpty(),
                   json::Field("pid", &StateChangeEvent::pid).OmitEmpty(),
                   json::Field("started_at", &StateChangeEvent::started_at).OmitEmpty(),
                   json::Field("retry_pending", &StateChangeEvent::retry_pending).OmitEmpty(),
                   json::Field("next_retry_at", &StateChangeEvent::next_retry_at).OmitEmpty());
};

// One entry of the history that operators see.
struct SemanticEvent {
  std::string id;
  Time timestamp;
  EventSeverity severity = EventSeverity::kInfo;
  std::string component;
  std::string message;
  std::string details;
  std::string code;
  std::string fsm_state;  // Reserved, as is the next.
  std::string fsm_event;

  static constexpr auto kFields = json::Fields(
      json::Field("id", &SemanticEvent::id), json::Field("timestamp", &SemanticEvent::timestamp),
      json::Field("severity", &SemanticEvent::severity),
      json::Field("component", &SemanticEvent::component),
      json::Field("message", &SemanticEvent::message),
      json::Field("details", &SemanticEvent::details).OmitEmpty(),
      json::Field("code", &SemanticEvent::code).OmitEmpty(),
      json::Field("fsm_state", &SemanticEvent::fsm_state).OmitEmpty(),
      json::Field("fsm_event", &SemanticEvent::fsm_event).OmitEmpty());
};

struct DownloadProgress {
  std::string component_name;
  std::string version;
  int progress = 0;  // Percent.
  int64_t bytes_total = 0;
  int64_t bytes_done = 0;
  double speed_bps = 0;
  std::string status;  // "downloading", "extracting" or "complete".
  std::string activity;

  static constexpr auto kFields =
      json::Fields(json::Field("component_name", &DownloadProgress::component_name),
                   json::Field("version", &DownloadProgress::version),
                   json::Field("progress", &DownloadProgress::progress),
                   json::Field("bytes_total", &DownloadProgress::bytes_total),
                   json::Field("bytes_done", &DownloadProgress::bytes_done),
                   json::Field("speed_bps", &DownloadProgress::speed_bps),
                   json::Field("status", &DownloadProgress::status),
                   json::Field("activity", &DownloadProgress::activity));
};

// With an empty digest and version it says that no version is available any more.
struct AvailableVersionInfo {
  std::string component_name;
  std::string docker_digest;
  std::string semver;
  bool ready = false;

  static constexpr auto kFields =
      json::Fields(json::Field("component_name", &AvailableVersionInfo::component_name),
                   json::Field("docker_digest", &AvailableVersionInfo::docker_digest),
                   json::Field("semver", &AvailableVersionInfo::semver),
                   json::Field("ready", &AvailableVersionInfo::ready));
};

struct PendingUpgradeInfo {
  std::string component;
  std::string version;
  std::string sha256;

  static constexpr auto kFields =
      json::Fields(json::Field("component", &PendingUpgradeInfo::component),
                   json::Field("version", &PendingUpgradeInfo::version),
                   json::Field("sha256", &PendingUpgradeInfo::sha256));
};

struct MaintenanceEvent {
  std::string type;
  std::vector<PendingUpgradeInfo> pending_upgrades;

  static constexpr auto kFields =
      json::Fields(json::Field("type", &MaintenanceEvent::type),
                   json::Field("pending_upgrades", &MaintenanceEvent::pending_upgrades));
};

struct DiskShortfallInfo {
  std::string component;
  std::string dir;
  uint64_t required_mb = 0;
  uint64_t available_mb = 0;
  std::string details;

  static constexpr auto kFields =
      json::Fields(json::Field("component", &DiskShortfallInfo::component),
                   json::Field("dir", &DiskShortfallInfo::dir),
                   json::Field("required_mb", &DiskShortfallInfo::required_mb),
                   json::Field("available_mb", &DiskShortfallInfo::available_mb),
                   json::Field("details", &DiskShortfallInfo::details));
};

struct ComponentStatus {
  std::string name;
  std::string display_name;
  std::string type;  // "main" or "subcomponent".
  State state = State::kNotInstalled;
  std::string activity;
  std::string version;
  bool env_from_main = false;
  bool on_demand = false;
  int pid = 0;
  std::string started_at;
  std::string last_event;  // Reserved, as is the next.
  std::string last_event_time;
  bool retry_pending = false;
  std::string next_retry_at;

  static constexpr auto kFields = json::Fields(
      json::Field("name", &ComponentStatus::name),
      json::Field("display_name", &ComponentStatus::display_name).OmitEmpty(),
      json::Field("type", &ComponentStatus::type), json::Field("state", &ComponentStatus::state),
      json::Field("activity", &ComponentStatus::activity).OmitEmpty(),
      json::Field("version", &ComponentStatus::version).OmitEmpty(),
      json::Field("env_from_main", &ComponentStatus::env_from_main).OmitEmpty(),
      json::Field("on_demand", &ComponentStatus::on_demand).OmitEmpty(),
      json::Field("pid", &ComponentStatus::pid).OmitEmpty(),
      json::Field("started_at", &ComponentStatus::started_at).OmitEmpty(),
      json::Field("lastEvent", &ComponentStatus::last_event).OmitEmpty(),
      json::Field("lastEventTime", &ComponentStatus::last_event_time).OmitEmpty(),
      json::Field("retry_pending", &ComponentStatus::retry_pending).OmitEmpty(),
      json::Field("next_retry_at", &ComponentStatus::next_retry_at).OmitEmpty());
};

struct ComponentsStatusResponse {
  std::vector<ComponentStatus> components;  // The main component comes first.
  std::vector<DownloadProgress> downloads;
  std::optional<AvailableVersionInfo> available_version;
  std::vector<DiskShortfallInfo> disk_shortfalls;

  static constexpr auto kFields = json::Fields(
      json::Field("components", &ComponentsStatusResponse::components),
      json::Field("downloads", &ComponentsStatusResponse::downloads),
      json::Field("available_version", &ComponentsStatusResponse::available_version).OmitEmpty(),
      json::Field("disk_shortfalls", &ComponentsStatusResponse::disk_shortfalls).OmitEmpty());
};

}  // namespace tovak::supervisor
