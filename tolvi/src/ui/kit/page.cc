/*
 * Collects rows in a buffer that grows on demand, copies the slice chosen by the scroll position
 * into the window, and maps mouse events back by the same offset.
 */
#include "tolvi/src/ui/kit/page.h"

#include <algorithm>

#include "tolvi/src/ui/kit/symbols.h"

namespace tovak::tolvi::ui {

Mouse Viewport::to_page(Mouse mouse) const {
  // Column -1 marks a miss, so the row may be shifted regardless.
  mouse.column = window.contains(mouse.column, mouse.row) ? mouse.column - window.x : -1;
  mouse.row += scroll - window.y;
  return mouse;
}

Rect Page::take(int rows) {
  // Read before extend(), which changes the height.
  const int top = area().height;
  extend(rows);
  paint(area().rows(top), theme::card_style());
  return area().rows(top);
}

void Page::reveal(Rect part) {
  if (part.empty()) return;
  auto& [window, scroll] = viewport_;
  // The upper limit comes last, so the top wins for a part taller than the window. Row 3 in a
  // window of two rows scrolls to 2.
  scroll = std::min(std::max(scroll, part.bottom() - window.height), part.y);
}

Viewport Page::show(Buffer& frame) const {
  const auto& [window, scroll] = viewport_;
  if (window.empty()) return viewport_;
  frame.copy_rows(window, *this, scroll);
  if (scroll > 0) frame.print(window.right(), window.y, symbols::more_above(), theme::subtitle());
  if (scroll + window.height < area().height) {
    frame.print(window.right(), window.bottom() - 1, symbols::more_below(), theme::subtitle());
  }
  return viewport_;
}

}  // namespace tovak::tolvi::ui
