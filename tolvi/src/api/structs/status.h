// How far the appliance has come, as korvend sees it.

#pragma once

#include <string>

#include "base/json/json.h"

namespace tovak::tolvi {

// Selects the family of screens that the console shows.
enum class Stage : uint8_t { kOsSetup, kTovakWizard, kOperation };

constexpr auto JsonNames(Stage) {
  using enum Stage;
  return json::Names<Stage>(
      {{kOsSetup, "os_setup"}, {kTovakWizard, "tovak_wizard"}, {kOperation, "operation"}});
}

// How a message to the operator names a stage.
constexpr std::string_view display_text(Stage stage) {
  constexpr std::string_view kTexts[] = {"OsSetup", "TovakWizard", "Operation"};
  return kTexts[std::to_underlying(stage)];
}

struct DaemonStatus {
  Stage stage = Stage::kTovakWizard;
  bool is_appliance = false;  // Only then is there a vozida behind korvend.
};

}  // namespace tovak::tolvi
