// The steps of an installation, and what a worker tells the main thread about them.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/sync/channel.h"

namespace tovak::ferrow {

enum class InstallStep : uint8_t {
  kDetectFirmware,
  kLocateRootfs,
  kPartitionDisk,
  kFormatEsp,
  kWriteRootfs,
  kSetupLvm,
  kCreateLayout,
  kStageApplianceCore,
  kStageSeeds,
  kInstallGrub,
  kCleanup,
};

inline constexpr int kStepCount = std::to_underlying(InstallStep::kCleanup) + 1;

// For the operator: "Partitioning disk".
std::string_view label(InstallStep step);

struct StepFailure {
  InstallStep step;
  std::string message;
};

// A run sends StepStarted, any number of Log and StepCompleted for each step, and then Finished; or
// it breaks off with Failed.
struct StepStarted {
  InstallStep step;
};
struct StepCompleted {
  InstallStep step;
};
struct Log {
  std::string text;
};
struct Finished {};
struct Failed : StepFailure {};

using EngineEvent = std::variant<StepStarted, StepCompleted, Log, Finished, Failed>;

// Unbounded, so that a worker never waits for the screen.
struct Events : Channel<EngineEvent> {
  Events() : Channel(SIZE_MAX) {}
};

}  // namespace tovak::ferrow
