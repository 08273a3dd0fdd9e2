// What the Overview shows, prepared as text when a reply arrives.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/time.h"

namespace tovak::tolvi::operating {

struct ProcessInfo {
  std::string name, status, uptime, pid, version;
};

enum class CheckState : uint8_t { kDown, kUp, kUnknown };

struct NetworkStatusRow {
  std::string label, value;
  std::optional<std::string> detail;  // Why the check failed.
  CheckState state = CheckState::kUnknown;
};

struct EventLogRow {
  std::string level, source, time, message;
};

struct AvailableUpdateRow {
  std::string component, version, build, status;
};

struct SystemVitals {
  std::string uptime;
  std::string io_summary;  // May be empty.
  double cpu_percent = 0;
  double memory_used_gb = 0, memory_total_gb = 0;
  double disk_used_gb = 0, disk_total_gb = 0;
};

// Only a success replaces data, so a failure leaves the last good figures under its `error`.
struct OverviewTabState {
  // The Network and System tabs show these four too.
  std::string component_name, component_version, os_version, appliance_version;

  std::vector<ProcessInfo> processes;
  std::vector<NetworkStatusRow> network_rows;
  std::vector<EventLogRow> events;
  std::vector<AvailableUpdateRow> updates;
  std::optional<SystemVitals> vitals;
  std::optional<std::string> error;  // The first of the last cycle.

  // When the last cycle ended, and the last that asked vozida.
  std::optional<Instant> last_fetch, last_vozida_fetch;
  bool in_flight = false;
};

// "2 Days, 2 Hours, 0 Minutes" and "2d 2h". The dash unless `started_at` is RFC 3339.
std::string format_uptime_long(std::string_view started_at, Time now);
std::string format_uptime_short(std::string_view started_at, Time now);
// "Mar 5 9:05 AM", or the start of a timestamp that is not RFC 3339.
std::string format_event_time_label(std::string_view timestamp, const Zone& zone);

}  // namespace tovak::tolvi::operating
