// The last step's model: the summary, and the launch that follows it.

#pragma once

#include <algorithm>
#include <optional>
#include <string>

#include "tolvi/src/wizard/request.h"

namespace tovak::tolvi::wizard {

enum class LaunchPhase : uint8_t { kNotStarted, kInstalling, kSucceeded, kFailed };

inline bool is_password(const LaunchSummaryItem& item) { return item.type == "password"; }

struct LaunchState {
  Request summary_loading;
  std::optional<LaunchSummaryResponse> summary;
  std::optional<std::string> summary_error;
  bool passwords_revealed = false;

  Request stream;
  LaunchPhase phase = LaunchPhase::kNotStarted;
  std::string message;  // The installation's latest word.
  std::optional<std::string> error;

  // There is no way back while it runs, or once it has succeeded.
  bool committed() const {
    return phase == LaunchPhase::kInstalling || phase == LaunchPhase::kSucceeded;
  }
  bool can_start() const {
    return phase == LaunchPhase::kFailed || (phase == LaunchPhase::kNotStarted && summary);
  }
  bool can_toggle_passwords() const {
    return phase == LaunchPhase::kNotStarted && summary &&
           std::ranges::any_of(summary->items, is_password);
  }

  void clear() {
    summary_loading.end();
    stream.end();
    *this = {};
  }
};

}  // namespace tovak::tolvi::wizard
