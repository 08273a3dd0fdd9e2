// An upgrade of the appliance itself, as it is stored and as the API shows it.

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace tovak::applianceupgrade {

// A text, because the table may hold a kind that this build does not know. It is also the name of
// the package, and the component of the upgrade's events.
using Kind = std::string;
inline constexpr char kApplianceCore[] = "appliance-core";  // korvend, vozida and tolvi.
inline constexpr char kOSImage[] = "os-image";

// A row never returns to kPending and has no last phase: it is deleted once its outcome is known.
enum class Phase { kPending, kApplying, kRestarting, kRebooting };

constexpr auto JsonNames(Phase) {
  return json::Names<Phase>({{Phase::kPending, "pending"},
                             {Phase::kApplying, "applying"},
                             {Phase::kRestarting, "restarting"},
                             {Phase::kRebooting, "rebooting"}});
}

struct Row {
  Kind kind;
  std::string version;
  std::string sha256;
  std::string build_id;
  std::string bundle_path;  // Of the verified download. Never shown.
  Phase phase = Phase::kPending;
  bool apply_now = false;  // Need not wait for a maintenance window.
  Time apply_now_requested_at;
  std::string message;
  Time discovered_at;
  Time started_at;
  Time updated_at;
  // What an OS image must come back with after the reboot.
  std::string expected_partition;
  std::string expected_build_id;

  static constexpr auto kFields =
      json::Fields(json::Field("kind", &Row::kind), json::Field("version", &Row::version),
                   json::Field("sha256", &Row::sha256).OmitEmpty(),
                   json::Field("build_id", &Row::build_id).OmitEmpty(),
                   json::Field("phase", &Row::phase), json::Field("apply_now", &Row::apply_now),
                   json::Field("apply_now_requested_at", &Row::apply_now_requested_at).OmitEmpty(),
                   json::Field("message", &Row::message).OmitEmpty(),
                   json::Field("discovered_at", &Row::discovered_at),
                   json::Field("started_at", &Row::started_at).OmitEmpty(),
                   json::Field("updated_at", &Row::updated_at),
                   json::Field("expected_partition", &Row::expected_partition).OmitEmpty(),
                   json::Field("expected_build_id", &Row::expected_build_id).OmitEmpty());
};

// What follows the "v" in messages.
inline const std::string& formatVersion(const Row& row) {
  if (!row.version.empty()) return row.version;
  return row.build_id.empty() ? row.kind : row.build_id;
}

struct ApplyNowState {
  bool armed = false;
  std::vector<Kind> captured_kinds;
  std::optional<Time> requested_at;
  std::optional<std::string> blocked_by;

  static constexpr auto kFields =
      json::Fields(json::Field("armed", &ApplyNowState::armed),
                   json::Field("captured_kinds", &ApplyNowState::captured_kinds).NullIfEmpty(),
                   json::Field("requested_at", &ApplyNowState::requested_at),
                   json::Field("blocked_by", &ApplyNowState::blocked_by));
};

struct CurrentVersions {
  std::string os_image;
  std::string appliance_core;

  static constexpr auto kFields =
      json::Fields(json::Field("os_image", &CurrentVersions::os_image).OmitEmpty(),
                   json::Field("appliance_core", &CurrentVersions::appliance_core).OmitEmpty());
};

struct StatusResponse {
  ApplyNowState apply_now;
  CurrentVersions current_versions;
  std::optional<std::vector<Row>> upgrades;  // None for an empty table.

  static constexpr auto kFields =
      json::Fields(json::Field("apply_now", &StatusResponse::apply_now),
                   json::Field("current_versions", &StatusResponse::current_versions),
                   json::Field("upgrades", &StatusResponse::upgrades));
};

struct ApplyNowResponse {
  static constexpr char kAccepted[] = "accepted";

  std::string status = "no_updates";
  ApplyNowState state;

  static constexpr auto kFields = json::Fields(json::Field("status", &ApplyNowResponse::status),
                                               json::Field("", &ApplyNowResponse::state).Inline());
};

}  // namespace tovak::applianceupgrade
