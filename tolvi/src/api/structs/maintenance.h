// The maintenance windows, and the component upgrades that wait for one.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace tovak::tolvi {

// In UTC.
struct MaintenanceWindow {
  std::vector<uint8_t> days;  // 0 is Sunday.
  std::string start;          // "02:00".
  std::string end;

  static constexpr std::string_view kExpected = "struct MaintenanceWindow";
  static constexpr auto kFields =
      json::Fields(json::Field("days", &MaintenanceWindow::days).Defaulted().NullAsEmpty(),
                   json::Field("start", &MaintenanceWindow::start).Defaulted(),
                   json::Field("end", &MaintenanceWindow::end).Defaulted());
};

struct MaintenanceConfig {
  bool enabled = false;
  std::vector<MaintenanceWindow> schedule;
  bool manual_mode_active = false;
  std::optional<std::string> manual_mode_activated_at;
  std::optional<std::string> updated_at;

  static constexpr std::string_view kExpected = "struct MaintenanceConfig";
  static constexpr auto kFields = json::Fields(
      json::Field("enabled", &MaintenanceConfig::enabled).Defaulted(),
      json::Field("schedule", &MaintenanceConfig::schedule).Defaulted().NullAsEmpty(),
      json::Field("manual_mode_active", &MaintenanceConfig::manual_mode_active).Defaulted(),
      json::Field("manual_mode_activated_at", &MaintenanceConfig::manual_mode_activated_at),
      json::Field("updated_at", &MaintenanceConfig::updated_at));
};

struct PendingUpgradeInfo {
  std::string component;
  std::string version;
  std::string sha256;
  bool reboot_required = false;

  static constexpr std::string_view kExpected = "struct PendingUpgradeInfo";
  static constexpr auto kFields = json::Fields(
      json::Field("component", &PendingUpgradeInfo::component).Defaulted(),
      json::Field("version", &PendingUpgradeInfo::version).Defaulted(),
      json::Field("sha256", &PendingUpgradeInfo::sha256).Defaulted(),
      json::Field("reboot_required", &PendingUpgradeInfo::reboot_required).Defaulted());
};

struct ActiveUpgradeInfo {
  std::string component;
  std::string version;
  std::string sha256;
  std::string phase;
  std::string message;
  bool reboot_required = false;
  std::optional<std::string> updated_at;

  static constexpr std::string_view kExpected = "struct ActiveUpgradeInfo";
  static constexpr auto kFields =
      json::Fields(json::Field("component", &ActiveUpgradeInfo::component).Defaulted(),
                   json::Field("version", &ActiveUpgradeInfo::version).Defaulted(),
                   json::Field("sha256", &ActiveUpgradeInfo::sha256).Defaulted(),
                   json::Field("phase", &ActiveUpgradeInfo::phase).Defaulted(),
                   json::Field("message", &ActiveUpgradeInfo::message).Defaulted(),
                   json::Field("reboot_required", &ActiveUpgradeInfo::reboot_required).Defaulted(),
                   json::Field("updated_at", &ActiveUpgradeInfo::updated_at));
};

struct MaintenanceStatusResponse {
  MaintenanceConfig config;
  bool in_window = false;
  std::vector<PendingUpgradeInfo> pending_upgrades;
  std::optional<ActiveUpgradeInfo> active_upgrade;

  static constexpr std::string_view kExpected = "struct MaintenanceStatusResponse";
  static constexpr auto kFields =
      json::Fields(json::Field("config", &MaintenanceStatusResponse::config).Defaulted(),
                   json::Field("in_window", &MaintenanceStatusResponse::in_window).Defaulted(),
                   json::Field("pending_upgrades", &MaintenanceStatusResponse::pending_upgrades)
                       .Defaulted()
                       .NullAsEmpty(),
                   json::Field("active_upgrade", &MaintenanceStatusResponse::active_upgrade));
};

}  // namespace tovak::tolvi
