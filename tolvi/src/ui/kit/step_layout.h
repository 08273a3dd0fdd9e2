// The heading that every step of a setup has: a title, a subtitle and a divider over the content.

#pragma once

#include <optional>
#include <string_view>

#include "term/buffer.h"
#include "tolvi/src/ui/kit/theme.h"

namespace tovak::tolvi::ui {

struct StepLayoutParams {
  std::optional<int> footer_height;
  int title_height = 3;
  int subtitle_height = 3;
  int content_min = 0;
};

// The title and the subtitle are indented; the others have the area's full width.
struct StepLayout {
  std::optional<Rect> footer;
  Rect title, subtitle, divider, content;
};

// Where the content would be cramped, the rows around the title go first and then the subtitle.
StepLayout compute_step_layout(Rect area, const StepLayoutParams& params);

void render_step_header(Buffer& frame, const StepLayout& layout, std::string_view title,
                        std::string_view subtitle, Style title_style = theme::heading());

// Says so and returns true when no screen fits into the area.
bool too_small(Buffer& frame, Rect area);

}  // namespace tovak::tolvi::ui
