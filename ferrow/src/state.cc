/*
 * Turns key presses and worker events into changes of one InstallerState, which the drawing code
 * reads. Keys enter through handle_key, which picks a handler from the state's flags and screen;
 * only a confirmed or retried installation gives back a Request for the caller to carry out.
 * Events enter through apply_event and move the progress, failure and finished fields. Both
 * load_disks and the selection keys go through select_disk, which keeps the index inside the list.
 */
#include "ferrow/src/state.h"

#include <algorithm>

#include "ferrow/src/log.h"
#include "ferrow/src/stub.h"

namespace tovak::ferrow {
namespace {

using term::Key;
using enum term::KeyCode;

// With three disks, index 3 becomes 2. An empty list gives 0 and never reaches size() - 1, which
// would wrap round.
void select_disk(InstallerState& state, size_t index) {
  state.selected = state.disks.empty() ? 0 : std::min(index, state.disks.size() - 1);
  state.too_small_message.reset();
}

void choose_disk(InstallerState& state) {
  const DiskInfo* disk = state.selected_disk();
  // A failed rescan keeps the earlier disks, so disk_error has to block a choice from that stale
  // list.
  if (!disk || state.disk_error) return;
  if (disk->size_bytes < kMinDiskSize) {
    state.too_small_message = fmt::format(
        "/dev/{} is only {} — too small. Installation requires at least {}. Select a larger disk.",
        disk->name, disk->size_text, format_disk_size(kMinDiskSize));
    return;
  }
  state.too_small_message.reset();
  state.confirming = true;
  state.confirm_selection = ConfirmChoice::kInstall;
}

Request start_install(InstallerState& state, std::string_view occasion) {
  const DiskInfo* disk = state.selected_disk();
  if (!disk) return Request::kNothing;
  kLog.info("{} on /dev/{}", occasion, disk->name);
  state.confirming = false;
  state.screen = InstallScreen::kInstalling;
  // A retry comes through here too, and without this reset it would show the ticks and the bar of
  // the failed run.
  state.current_step.reset();
  state.completed_steps.clear();
  state.last_log.clear();
  state.failure.reset();
  return Request::kInstallOnSelectedDisk;
}

bool is_quit(Key key) {
  return key.is('q') || key.is(kEsc) || (key.is('c') && key.has(term::kControl));
}

void handle_selection_key(InstallerState& state, Key key) {
  if (key.is(kUp) || key.is('k')) {
    select_disk(state, state.selected == 0 ? 0 : state.selected - 1);
  } else if (key.is(kDown) || key.is('j')) {
    select_next_disk(state);
  } else if (key.is(kEnter)) {
    choose_disk(state);
  } else if (key.is('r')) {
    load_disks(state);
  } else if (is_quit(key)) {
    state.should_quit = true;
  }
}

Request handle_confirmation_key(InstallerState& state, Key key) {
  // This has to come before the tests below, where Enter means that Cancel is selected.
  if (key.is(kEnter) && state.confirm_selection == ConfirmChoice::kInstall) {
    return start_install(state, "User confirmed install");
  }
  if (key.is(kLeft)) {
    state.confirm_selection = ConfirmChoice::kCancel;
  } else if (key.is(kRight)) {
    state.confirm_selection = ConfirmChoice::kInstall;
  } else if (key.is(kEnter) || key.is(kEsc) || key.is(kBackspace) || key.is(kDelete)) {
    state.confirming = false;
  }
  return Request::kNothing;
}

}  // namespace

void load_disks(InstallerState& state) {
  state.loading_disks = true;
  state.disk_error.reset();
  if (state.stub) {
    kLog.info("Stub: returning fake disks");
    state.disks = stub_disks();
  } else if (auto disks = discover_disks()) {
    kLog.info("Discovered {} disks", disks->size());
    state.disks = *std::move(disks);
    // An empty result counts as an error, so the screen shows this text and choose_disk refuses.
    if (state.disks.empty()) state.disk_error = "No suitable disks found.";
  } else {
    kLog.info("Disk discovery failed: {}", disks.error());
    state.disk_error = disks.error().message();
  }
  select_disk(state, state.selected);  // The list may have become shorter.
  state.loading_disks = false;
}

void select_next_disk(InstallerState& state) { select_disk(state, state.selected + 1); }

void apply_event(InstallerState& state, const EngineEvent& event) {
  if (const auto* started = std::get_if<StepStarted>(&event)) {
    state.current_step = started->step;
    state.last_log.clear();
  } else if (const auto* completed = std::get_if<StepCompleted>(&event)) {
    // The step also stays in current_step, so its log text remains beside the tick until the next
    // step starts.
    state.completed_steps.push_back(completed->step);
  } else if (const auto* log = std::get_if<Log>(&event)) {
    state.last_log = log->text;
  } else if (const auto* failed = std::get_if<Failed>(&event)) {
    state.failure = *failed;
    state.screen = InstallScreen::kInstallFailed;
  } else {
    state.current_step.reset();
    state.finished = true;
  }
}

Request handle_key(InstallerState& state, Key key) {
  // The order is that of what lies on top: the completion dialog, then the confirmation, then the
  // screen. While installing, no branch matches and keys do nothing.
  if (state.finished) {
    state.reboot_requested |= key.is(kEnter);
  } else if (state.confirming) {
    return handle_confirmation_key(state, key);
  } else if (state.screen == InstallScreen::kStorageSelection) {
    handle_selection_key(state, key);
  } else if (state.screen == InstallScreen::kInstallFailed) {
    if (key.is('r') || key.is('R')) return start_install(state, "User retrying install");
    state.should_quit |= is_quit(key);
  }
  return Request::kNothing;
}

}  // namespace tovak::ferrow
