#pragma once

#include "term/buffer.h"
#include "tolvi/src/operating/overview/state.h"
#include "tolvi/src/state/app_state.h"

namespace tovak::tolvi::operating::overview {

void render_overview_tab(term::Buffer& frame, term::Rect area, const AppState& app,
                         const OverviewTabState& state);

// "CPU:     ████▍      43.0%" on the area's first row, if the value leaves room for a bar.
void render_bar_line(term::Buffer& frame, term::Rect area, std::string_view label,
                     std::string_view value, double fraction);

// Lines of at most `width` characters, broken at white space where there is any. Never none.
std::vector<std::string> wrap_message(std::string_view message, size_t width);

}  // namespace tovak::tolvi::operating::overview
