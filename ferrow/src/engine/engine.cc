/*
 * Runs the installation steps one after another in enum order and turns their outcomes into
 * events. install_worker hands its engine to run_installation, which looks up each step's function
 * in kSteps and stops at the first failure. The same engine is passed to every step by reference,
 * so what one step stores there is visible to the later ones. A failure travels back as a
 * StepFailure value and becomes the Failed event.
 */
#include "ferrow/src/engine/engine.h"

#include <exception>

#include "base/text/text.h"
#include "ferrow/src/engine/steps.h"
#include "ferrow/src/log.h"

namespace tovak::ferrow {
namespace {

struct Step {
  std::string_view name;
  std::string_view label;
  Result<> (*run)(InstallEngine&);
};

// By InstallStep.
constexpr Step kSteps[] = {
    {"DetectFirmware", "Detecting firmware", detect_firmware},
    {"LocateRootfs", "Locating rootfs image", locate_rootfs},
    {"PartitionDisk", "Partitioning disk", partition_disk},
    {"FormatEsp", "Formatting boot-state partition", format_esp},
    {"WriteRootfs", "Writing rootfs to disk", write_rootfs},
    {"SetupLvm", "Setting up LVM", setup_lvm},
    {"CreateLayout", "Creating directory structure", create_layout},
    {"StageApplianceCore", "Staging appliance core (korvend/vozida/tolvi)", stage_appliance_core},
    {"StageSeeds", "Staging component seeds", stage_seeds},
    {"InstallGrub", "Installing GRUB bootloader", install_grub},
    {"Cleanup", "Syncing and cleaning up", cleanup},
};
// Rows are found by the enum's value. This catches a missing or extra row, but not two rows in the
// wrong order.
static_assert(std::size(kSteps) == kStepCount);

const Step& describe(InstallStep step) { return kSteps[std::to_underlying(step)]; }

// An exception that ended the thread would leave the spinner turning for ever.
Result<> run_step(InstallStep step, InstallEngine& engine) try {
  return describe(step).run(engine);
} catch (const std::exception& exception) {
  return Fail("internal error: {}", exception.what());
} catch (...) {
  return Fail("internal error");
}

std::expected<void, StepFailure> run_installation(InstallEngine& engine) {
  for (int i = 0; i < kStepCount; ++i) {
    const auto step = static_cast<InstallStep>(i);
    engine.events.TrySend(StepStarted{step});
    if (auto done = run_step(step, engine); !done) {
      return std::unexpected(StepFailure{step, done.error().message()});
    }
    engine.events.TrySend(StepCompleted{step});
  }
  return {};
}

}  // namespace

std::string_view label(InstallStep step) { return describe(step).label; }

std::string InstallEngine::partition_path(int number) const {
  // The emptiness test comes first because back() on an empty string is undefined.
  const bool ends_in_digit = !disk.empty() && text::IsDigit(disk.back());
  return fmt::format("{}{}{}", device(), ends_in_digit ? "p" : "", number);
}

void InstallEngine::report_line(std::string line) const {
  // The log call must precede the send, which moves the text away.
  kEngineLog.info("{}", line);
  events.TrySend(Log{std::move(line)});
}

// The engine is taken by value, but its `events` member is a reference, so the channel must
// outlive this call.
void install_worker(InstallEngine engine) {
  const auto installed = run_installation(engine);
  if (installed) {
    engine.events.TrySend(Finished{});
    return;
  }
  const StepFailure& failure = installed.error();
  kEngineLog.error("FAIL at {}: {}", describe(failure.step).name, failure.message);
  engine.events.TrySend(Failed{failure});
}

}  // namespace tovak::ferrow
