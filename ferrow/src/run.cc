/*
 * Runs an installation in one of two ways, with the work done by a Worker whose events are read
 * here. The interactive mode polls events and keys in one loop, keeps everything it shows in an
 * InstallerState and redraws it on each pass. The unattended mode blocks on the same events,
 * prints them as lines and ends in a power-off or, on failure, in an endless sleep. Both hand over
 * to a system program only outside stub mode.
 */
#include "ferrow/src/run.h"

#include <unistd.h>

#include <thread>

#include "base/os/file.h"
#include "base/os/process.h"
#include "ferrow/src/engine/medium.h"
#include "ferrow/src/log.h"
#include "ferrow/src/state.h"
#include "ferrow/src/ui/screens.h"
#include "ferrow/src/ui/theme.h"
#include "ferrow/src/worker.h"
#include "term/terminal.h"

namespace tovak::ferrow {
namespace {

// Bounds the wait for a key, and with it how long a worker's event can go unnoticed by the screen.
constexpr Duration kInputWait = 50ms;
constexpr Duration kSpinnerPeriod = 250ms;
constexpr Duration kPaletteSettling = 50ms;

enum class Outcome : uint8_t { kQuit, kReboot };

void log_stub_mode(bool stub) {
  if (stub) kLog.info("Running in STUB mode (no real disk operations)");
}

// There is nothing left to do if `reboot` or `poweroff` fails.
void hand_over_to(const std::string& program) {
  os::Run({}, {.argv = {program},
               .in = os::Stream::Of(STDIN_FILENO),
               .out = os::Stream::Of(STDOUT_FILENO),
               .err = os::Stream::Of(STDERR_FILENO)});
}

void take_events(InstallerState& state, Worker& worker) {
  while (auto event = worker.events.TryReceive()) {
    // The medium is released before the state learns of Finished, so the finished screen does not
    // appear while the disc is still being ejected.
    if (std::holds_alternative<Finished>(*event) && !state.stub) release_install_medium();
    apply_event(state, *event);
  }
}

Result<Outcome> run_screens(term::Terminal& terminal, std::unique_ptr<Worker>& worker, bool stub) {
  InstallerState state{.stub = stub};
  load_disks(state);
  for (Instant last_tick = std::chrono::steady_clock::now();;) {
    // Drains all waiting events first, so the quit check and the frame below reflect the latest
    // state.
    if (worker) take_events(state, *worker);
    if (state.should_quit) return Outcome::kQuit;
    TRY(terminal.draw([&state](term::Buffer& frame) { ui::draw_installer(frame, state); }));
    // Checked after drawing, unlike quitting, so the state that asks for the reboot still gets its
    // frame.
    if (state.reboot_requested) return Outcome::kReboot;

    const std::optional<term::Event> event = TRY(terminal.read_event(kInputWait));
    const auto* key = event ? std::get_if<term::Key>(&*event) : nullptr;
    if (key && handle_key(state, *key) == Request::kInstallOnSelectedDisk) {
      // Relies on handle_key making this request only with a disk selected. On a retry the new
      // worker is spawned before the assignment lets go of the old one.
      worker = TRY(spawn_worker(state.selected_disk()->name, stub));
    }
    // Ticks by the clock and not by the pass, so that the spinner's speed does not depend on how
    // often the loop comes round.
    if (const Instant now = std::chrono::steady_clock::now(); now - last_tick >= kSpinnerPeriod) {
      state.spinner.tick();
      last_tick = now;
    }
  }
}

// Exiting would have init start the same failing installation again and again.
[[noreturn]] void park(const StepFailure& failure) {
  const std::string line =
      fmt::format("install failed at {}: {}", label(failure.step), failure.message);
  kLog.error("{}", line);
  say(line);
  say(fmt::format("see {} for details", kLogPath));
  say("auto-install: parked — init will not respawn a failing install");
  for (;;) std::this_thread::sleep_for(1h);
}

// Returns whether the worker got as far as Finished.
bool follow(Worker& worker) {
  while (auto event = worker.events.Receive()) {
    if (const auto* started = std::get_if<StepStarted>(&*event)) {
      kLog.info("step started: {}", label(started->step));
      say(fmt::format(">>> {}", label(started->step)));
    } else if (const auto* completed = std::get_if<StepCompleted>(&*event)) {
      kLog.info("step completed: {}", label(completed->step));
      say(fmt::format("<<< {}", label(completed->step)));
    } else if (const auto* log = std::get_if<Log>(&*event)) {
      kLog.info("{}", log->text);
    } else if (const auto* failed = std::get_if<Failed>(&*event)) {
      park(*failed);
    } else {
      // Finished is the one alternative left. A new type in EngineEvent needs its own branch
      // above, or it would count as success here.
      return true;
    }
  }
  return false;
}

}  // namespace

void say(std::string_view line) { (void)os::WriteAll(STDERR_FILENO, fmt::format("{}\n", line)); }

Result<int> run_interactive(bool stub) {
  log_stub_mode(stub);
  term::terminal_mode::init();
  term::terminal_mode::apply_vt_palette(ui::kVtPalette);
  // Covers the early return when the terminal cannot be opened. On the normal path the palette is
  // restored explicitly below, before any message is printed.
  const Defer reset_palette(term::terminal_mode::restore_vt_palette);
  if (term::terminal_mode::mode() == term::TerminalMode::kLinuxVt) {
    std::this_thread::sleep_for(kPaletteSettling);
  }

  // Outlives the screen: losing the terminal does not leave a disk half written.
  std::unique_ptr<Worker> worker;
  auto terminal = TRY(term::Terminal::open());
  // The error is kept instead of returned at once, because the screen must be given up before
  // `say` can print it readably.
  const Result<Outcome> outcome = run_screens(*terminal, worker, stub);
  terminal.reset();
  term::terminal_mode::restore_vt_palette();

  if (!outcome) {
    say(fmt::format("Error: {}\nCheck {} for details.", outcome.error(), kLogPath));
    return EXIT_FAILURE;
  }
  // Quitting matches neither branch and ends as success, as does a reboot request in stub mode.
  if (outcome == Outcome::kReboot && stub) {
    kLog.info("Stub mode: skipping reboot, exiting.");
  } else if (outcome == Outcome::kReboot) {
    kLog.info("Rebooting...");
    hand_over_to("reboot");
  }
  return EXIT_SUCCESS;
}

Result<int> run_auto_install(const std::string& disk, bool stub) {
  kLog.info("Auto-install mode requested for /dev/{}", disk);
  log_stub_mode(stub);
  // A stub run touches no disk, so its device need not exist.
  if (!stub && !os::Exists("/dev/" + disk)) {
    say(fmt::format("auto-install: device /dev/{} does not exist", disk));
    say(fmt::format("Error: device not found: /dev/{}", disk));
    return EXIT_FAILURE;
  }

  const std::unique_ptr<Worker> worker = TRY(spawn_worker(disk, stub));
  // A failed step does not come through here, since follow parks on it.
  if (!follow(*worker)) {
    constexpr std::string_view kCause = "the worker ended without a result";
    kLog.error("progress channel closed unexpectedly: {}", kCause);
    say(fmt::format("progress channel closed: {}", kCause));
    return EXIT_FAILURE;
  }

  constexpr std::string_view kFarewell = "install finished — powering off";
  kLog.info("{}", kFarewell);
  say(kFarewell);
  if (!stub) hand_over_to("poweroff");
  return EXIT_SUCCESS;
}

}  // namespace tovak::ferrow
