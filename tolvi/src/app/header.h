#pragma once

#include <string>

#include "base/time/time.h"
#include "term/buffer.h"
#include "tolvi/src/state/app_state.h"

namespace tovak::tolvi::ui {

// The band at the top: logo, title, clock and the web console's address, each only if it fits.
class Header {
 public:
  void render(term::Buffer& frame, term::Rect area, const AppState& state, Time now);

 private:
  std::string clock_text(std::string_view timezone, Time now);

  // Kept, because looking a zone up can mean reading a file.
  std::string zone_name_;
  Zone zone_ = Zone::Local();
};

}  // namespace tovak::tolvi::ui
