// The wording that the tabs share.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/time.h"
#include "tolvi/src/api/structs/process_status.h"

namespace tovak::tolvi::operating {

// What stands for a missing value.
std::string dash();
// The text as it is, or the dash for a blank one.
std::string non_empty(std::string_view text);

// "v1.4.2", or the dash.
std::string format_version(std::string_view version);
// At most 12 characters of a digest, and "..." for the rest. The dash for none.
std::string short_sha(std::string_view digest);

// The main component's display name, if korvend sent one or the key is a known product's.
std::optional<std::string> known_display_name(const InstallationInfoBody& installation);
// What is being updated, by its key. The dash for none.
std::string friendly_component(std::string_view key);
std::string appliance_phase_label(std::string_view phase);

// The trimmed pieces between commas, without the empty ones.
std::vector<std::string> parse_csv(std::string_view list);

// None for an empty name, and for one that the time-zone database lacks.
std::optional<Zone> configured_zone(std::string_view name);

}  // namespace tovak::tolvi::operating
