// The wizard's last step: from its saved progress to a component that is installed and runs.

#pragma once

#include <string>

#include "backend/pkg/setup/service.h"

namespace tovak::setup {

struct LaunchProgress {
  std::string message;
  bool complete = false;
  std::string error;
  bool start_failed = false;  // It is installed, though, and stays so.

  static constexpr auto kFields =
      json::Fields(json::Field("message", &LaunchProgress::message),
                   json::Field("complete", &LaunchProgress::complete).OmitEmpty(),
                   json::Field("error", &LaunchProgress::error).OmitEmpty(),
                   json::Field("start_failed", &LaunchProgress::start_failed).OmitEmpty());
};

// Waits for an earlier launch to end. Reports each step, and returns the outcome. With
// LAUNCHER_MOCK_INSTALL=true it only reports.
LaunchProgress Launch(Service& service, const Context& ctx, const ProgressFunc& progress);

}  // namespace tovak::setup
