// Maintenance windows in words.

#pragma once

#include <span>

#include "base/time/time.h"
#include "tolvi/src/api/structs/maintenance.h"

namespace tovak::tolvi::operating::maintenance {

// "Sun 02:00-04:00 UTC; Wed 23:00-01:00 UTC", with days and times as they are stored.
std::string schedule_summary(std::span<const MaintenanceWindow> schedule);

// "Sat 21:00-23:00 America/New_York", by the zone's offset at `now`. An unknown zone gives way to
// the system's. None where that would repeat the UTC text, or when no window has readable times.
std::optional<std::string> schedule_local_summary(std::span<const MaintenanceWindow> schedule,
                                                  std::string_view timezone, Time now);

// One window, `offset` seconds east of UTC. Without a label the offset names the zone.
std::optional<std::string> local_window_summary(const MaintenanceWindow& window, int offset,
                                                std::string_view label);

}  // namespace tovak::tolvi::operating::maintenance
