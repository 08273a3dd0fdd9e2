// What a component can be doing, and what can happen to it.

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/json/json.h"

namespace tovak::supervisor {

// json::NameOf and fmt's "{}" give the texts of both enumerations.
enum class State {
  kNotInstalled,
  kInstalling,
  kInstalled,  // And not running. An on-demand sub-component returns here after a stop.
  kWaitingForInfo,
  kStarting,
  kRunning,
  kRestarting,
  kStopping,
  kStopped,
  kFailed,  // A retry may be scheduled.
  kUpgrading,
};

constexpr auto JsonNames(State) {
  return json::Names<State>({
      {State::kNotInstalled, "not_installed"},
      {State::kInstalling, "installing"},
      {State::kInstalled, "installed"},
      {State::kWaitingForInfo, "waiting_for_info"},
      {State::kStarting, "starting"},
      {State::kRunning, "running"},
      {State::kRestarting, "restarting"},
      {State::kStopping, "stopping"},
      {State::kStopped, "stopped"},
      {State::kFailed, "failed"},
      {State::kUpgrading, "upgrading"},
  });
}

enum class EventType {
  kInstallRequested,
  kInstallCompleted,
  kInstallFailed,
  kStartRequested,
  kUpgradeRequested,
  kNewVersionInstalled,
  kStartupSuccess,
  kStartupTimeout,
  kProcessExited,
  kStopRequested,
  kRestartRequested,
  kStopCompleted,
  kRestartTriggered,
  kUpgradeCompleted,
  kUpgradeFailed,
  kAutoStartTriggered,
  kStartupInfoInjected,
};

constexpr auto JsonNames(EventType) {
  return json::Names<EventType>({
      {EventType::kInstallRequested, "install_requested"},
      {EventType::kInstallCompleted, "install_completed"},
      {EventType::kInstallFailed, "install_failed"},
      {EventType::kStartRequested, "start_requested"},
      {EventType::kUpgradeRequested, "upgrade_requested"},
      {EventType::kNewVersionInstalled, "new_version_installed"},
      {EventType::kStartupSuccess, "startup_success"},
      {EventType::kStartupTimeout, "startup_timeout"},
      {EventType::kProcessExited, "process_exited"},
      {EventType::kStopRequested, "stop_requested"},
      {EventType::kRestartRequested, "restart_requested"},
      {EventType::kStopCompleted, "stop_completed"},
      {EventType::kRestartTriggered, "restart_triggered"},
      {EventType::kUpgradeCompleted, "upgrade_completed"},
      {EventType::kUpgradeFailed, "upgrade_failed"},
      {EventType::kAutoStartTriggered, "auto_start_triggered"},
      {EventType::kStartupInfoInjected, "startup_info_injected"},
  });
}

using Environment = std::map<std::string, std::string>;

// Numbers the attempts to start one component's process, from 1.
using StartId = uint64_t;

// Each type fills only the members that concern it.
struct Event {
  EventType type;

  // For what a process reports. The event is dropped when another start has followed.
  std::optional<StartId> start;
  int exit_code = 0;                // -1 after a signal, or when there never was a process.
  std::optional<Duration> silence;  // How long a start went without output.

  std::string error;
  std::optional<Environment> env;  // Handed over by the main component.

  // The build to upgrade to.
  std::string docker_digest;
  std::string semver;
  std::string sha256;
};

}  // namespace tovak::supervisor

template <typename Enum>
  requires std::same_as<Enum, tovak::supervisor::State> ||
           std::same_as<Enum, tovak::supervisor::EventType>
struct fmt::formatter<Enum> : fmt::formatter<fmt::string_view> {
  auto format(Enum value, fmt::format_context& context) const {
    return fmt::formatter<fmt::string_view>::format(tovak::json::NameOf(value), context);
  }
};
