// Upgrades of the appliance's own programs and of its OS image.

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace tovak::tolvi {

struct ApplianceApplyNowState {
  bool armed = false;  // Some upgrade no longer waits for a window.
  std::vector<std::string> captured_kinds;
  std::optional<std::string> requested_at;
  std::optional<std::string> blocked_by;

  static constexpr std::string_view kExpected = "struct ApplianceApplyNowState";
  static constexpr auto kFields =
      json::Fields(json::Field("armed", &ApplianceApplyNowState::armed).Defaulted(),
                   json::Field("captured_kinds", &ApplianceApplyNowState::captured_kinds)
                       .Defaulted()
                       .NullAsEmpty(),
                   json::Field("requested_at", &ApplianceApplyNowState::requested_at),
                   json::Field("blocked_by", &ApplianceApplyNowState::blocked_by));
};

struct ApplianceCurrentVersions {
  std::string os_image;
  std::string appliance_core;

  static constexpr std::string_view kExpected = "struct ApplianceCurrentVersions";
  static constexpr auto kFields = json::Fields(
      json::Field("os_image", &ApplianceCurrentVersions::os_image).Defaulted(),
      json::Field("appliance_core", &ApplianceCurrentVersions::appliance_core).Defaulted());
};

struct ApplianceUpgradeRow {
  std::string kind;  // "appliance-core" or "os-image".
  std::string version;
  std::string sha256;
  std::string build_id;
  std::string phase;  // "pending", "applying", "restarting" or "rebooting".
  bool apply_now = false;
  std::optional<std::string> apply_now_requested_at;
  std::string message;
  std::string discovered_at;
  std::string updated_at;

  static constexpr std::string_view kExpected = "struct ApplianceUpgradeRow";
  static constexpr auto kFields = json::Fields(
      json::Field("kind", &ApplianceUpgradeRow::kind).Defaulted(),
      json::Field("version", &ApplianceUpgradeRow::version).Defaulted(),
      json::Field("sha256", &ApplianceUpgradeRow::sha256).Defaulted(),
      json::Field("build_id", &ApplianceUpgradeRow::build_id).Defaulted(),
      json::Field("phase", &ApplianceUpgradeRow::phase).Defaulted(),
      json::Field("apply_now", &ApplianceUpgradeRow::apply_now).Defaulted(),
      json::Field("apply_now_requested_at", &ApplianceUpgradeRow::apply_now_requested_at),
      json::Field("message", &ApplianceUpgradeRow::message).Defaulted(),
      json::Field("discovered_at", &ApplianceUpgradeRow::discovered_at).Defaulted(),
      json::Field("updated_at", &ApplianceUpgradeRow::updated_at).Defaulted());
};

struct ApplianceUpgradesStatus {
  ApplianceApplyNowState apply_now;
  ApplianceCurrentVersions current_versions;
  std::vector<ApplianceUpgradeRow> upgrades;

  static constexpr std::string_view kExpected = "struct ApplianceUpgradesStatus";
  static constexpr auto kFields = json::Fields(
      json::Field("apply_now", &ApplianceUpgradesStatus::apply_now).Defaulted(),
      json::Field("current_versions", &ApplianceUpgradesStatus::current_versions).Defaulted(),
      json::Field("upgrades", &ApplianceUpgradesStatus::upgrades).Defaulted().NullAsEmpty());
};

struct ApplianceApplyNowResponse {
  std::string status;  // "accepted" or "no_updates".
  bool armed = false;
  std::vector<std::string> captured_kinds;
  std::optional<std::string> requested_at;
  std::optional<std::string> blocked_by;

  static constexpr std::string_view kExpected = "struct ApplianceApplyNowResponse";
  static constexpr auto kFields =
      json::Fields(json::Field("status", &ApplianceApplyNowResponse::status).Defaulted(),
                   json::Field("armed", &ApplianceApplyNowResponse::armed).Defaulted(),
                   json::Field("captured_kinds", &ApplianceApplyNowResponse::captured_kinds)
                       .Defaulted()
                       .NullAsEmpty(),
                   json::Field("requested_at", &ApplianceApplyNowResponse::requested_at),
                   json::Field("blocked_by", &ApplianceApplyNowResponse::blocked_by));
};

}  // namespace tovak::tolvi
