/*
 * Divides a step's area into heading, content and footer, and draws the heading into the result.
 */
#include "tolvi/src/ui/kit/step_layout.h"

#include <algorithm>

#include "tolvi/src/ui/kit/widgets.h"

namespace tovak::tolvi::ui {

StepLayout compute_step_layout(Rect area, const StepLayoutParams& params) {
  // A step that wants more than this scrolls, which is better than losing its heading.
  constexpr int kWorkableContent = 14;

  StepLayout layout;
  // The footer is cut off first, so it keeps its rows while the heading shrinks.
  if (params.footer_height) {
    layout.footer = area.rows(area.height - *params.footer_height);
    area.height -= layout.footer->height;
  }
  // The 1 is the divider. A content_min of 30 counts as 14 here, so the heading is not given up
  // for it.
  const int room = area.height - 1 - std::min(params.content_min, kWorkableContent);
  const int title = room >= params.title_height + params.subtitle_height ? params.title_height : 1;
  // Uses the title height just chosen, so a shrunken title can save the subtitle.
  const int subtitle = room >= title + params.subtitle_height ? params.subtitle_height : 0;

  // A tall title is written on its second row, which leaves blank rows around it.
  layout.title = area.row(title > 1 ? 1 : 0).inset(2);
  layout.subtitle = area.rows(title, subtitle).inset(2);
  layout.divider = area.row(title + subtitle);
  layout.content = area.rows(title + subtitle + 1);
  return layout;
}

void render_step_header(Buffer& frame, const StepLayout& layout, std::string_view title,
                        std::string_view subtitle, Style title_style) {
  draw_line(frame, layout.title, {title, title_style});
  draw_wrapped(frame, layout.subtitle, subtitle, theme::subtitle());
  render_divider(frame, layout.divider);
}

// Callers need to ask this before drawing and stop on true. An area of exactly 40 by 8 is still
// enough.
bool too_small(Buffer& frame, Rect area) {
  if (area.width >= 40 && area.height >= 8) return false;
  draw_line(frame, area, {"Terminal too small. Please resize.", theme::warning_color()},
            Align::kCenter);
  return true;
}

}  // namespace tovak::tolvi::ui
