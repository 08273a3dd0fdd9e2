#pragma once

#include "tolvi/src/testing/console.h"

namespace tovak::tolvi::operating {

inline const std::string kGetConfig = "GET /api/system/api/v1/config";
inline const std::string kPatchConfig = "PATCH /api/system/api/v1/config/";
inline const std::string kApplyConfig = "POST /api/system/api/v1/apply";

// The dashboard over a korvend that has a healthy appliance to report, and accepts every change.
class Dashboard : public Console {
 public:
  explicit Dashboard(bool is_appliance = true, int width = 160, int height = 64,
                     term::TerminalMode mode = term::TerminalMode::kFullColor);

  // Has vozida report its usual configuration with this merge patch applied.
  void configure(std::string_view patch);

  // Both wait for the requests that they cause.
  void tick(Duration elapsed = 250ms);
  void keys(std::initializer_list<term::Key> keys);
  // Switches to a tab and lets it load.
  void open(char digit);

  size_t count(std::string_view route) const { return korvend.bodies(route).size(); }
  // Every request that changes something, as "route body".
  std::vector<std::string> changes() const;
  // The first row that shows `text`, with one blank between its words.
  std::string row_with(std::string_view text) const;
};

}  // namespace tovak::tolvi::operating
