// Content that may be taller than the room for it. It is drawn off screen, and then the part that
// matters is shown.
//
//   Page page(window);
//   for (const Card& card : cards) render_card(page, page.take(4), card);
//   page.reveal(focused_card);
//   hit_map.viewport = page.show(frame);

#pragma once

#include "term/buffer.h"
#include "term/input.h"
#include "tolvi/src/ui/kit/theme.h"

namespace tovak::tolvi::ui {

// Which part of a page was shown, and where.
struct Viewport {
  Rect window;
  int scroll = 0;

  // The event in the page's coordinates. Outside the window it hits nothing.
  Mouse to_page(Mouse mouse) const;
};

class Page : public Buffer {
 public:
  explicit Page(Rect window) : Buffer(window.width, 0), viewport_{window} {}

  // Appends rows in the colours of a card, and returns them.
  Rect take(int rows);
  // Scrolls as little as it takes; of too tall a part the top is shown. A later call wins.
  void reveal(Rect part);
  // Marks hidden rows with an arrow in the column to the right of the window.
  Viewport show(Buffer& frame) const;

 private:
  Viewport viewport_;
};

}  // namespace tovak::tolvi::ui
