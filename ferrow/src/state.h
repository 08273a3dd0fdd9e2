// All that the interactive installer shows, and how keys and the worker's events change it.

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ferrow/src/disks.h"
#include "ferrow/src/engine/events.h"
#include "term/input.h"
#include "term/widgets.h"

namespace tovak::ferrow {

enum class InstallScreen : uint8_t { kStorageSelection, kInstalling, kInstallFailed };
enum class ConfirmChoice : uint8_t { kCancel, kInstall };

struct InstallerState {
  bool stub = false;
  InstallScreen screen = InstallScreen::kStorageSelection;

  std::vector<DiskInfo> disks;
  size_t selected = 0;  // Inside `disks`, unless that is empty.
  bool loading_disks = true;
  std::optional<std::string> disk_error;
  std::optional<std::string> too_small_message;
  bool confirming = false;
  ConfirmChoice confirm_selection = ConfirmChoice::kInstall;

  std::optional<InstallStep> current_step;
  std::vector<InstallStep> completed_steps;
  std::string last_log;
  std::optional<StepFailure> failure;
  bool finished = false;
  term::SpinnerState spinner;

  bool should_quit = false;
  bool reboot_requested = false;

  const DiskInfo* selected_disk() const {
    return selected < disks.size() ? &disks[selected] : nullptr;
  }
};

// A failure leaves the earlier list in place, behind `disk_error`.
void load_disks(InstallerState& state);

// The next disk down, stopping at the last; also takes back a Disk Too Small message.
void select_next_disk(InstallerState& state);

void apply_event(InstallerState& state, const EngineEvent& event);

// What the caller has to do after a key.
enum class Request : uint8_t { kNothing, kInstallOnSelectedDisk };

[[nodiscard]] Request handle_key(InstallerState& state, term::Key key);

}  // namespace tovak::ferrow
