// The mouse acts on what the operator saw: a screen clears its areas before drawing, records each
// one as it draws it, and tests events against nothing else. An empty area is never hit.

#pragma once

#include <optional>
#include <span>

#include "term/input.h"
#include "term/layout.h"

namespace tovak::tolvi {

inline bool is_click(const term::Mouse& mouse) {
  return mouse.kind == term::MouseKind::kDown && mouse.button == term::MouseButton::kLeft;
}

// True for the wheel turned down, false for up, none for every other event.
inline std::optional<bool> scrolls_forward(const term::Mouse& mouse) {
  if (mouse.kind == term::MouseKind::kScrollDown) return true;
  if (mouse.kind == term::MouseKind::kScrollUp) return false;
  return std::nullopt;
}

inline bool hits(const term::Mouse& mouse, std::optional<term::Rect> area) {
  return area && area->contains(mouse.column, mouse.row);
}

inline bool clicked(const term::Mouse& mouse, std::optional<term::Rect> area) {
  return is_click(mouse) && hits(mouse, area);
}

// The position of the first area that was clicked. For the rows of a scrolled list, `offset` is the
// index of the item in the first row.
inline std::optional<size_t> clicked_index(const term::Mouse& mouse,
                                           std::span<const term::Rect> areas, size_t offset = 0) {
  for (size_t index = 0; index < areas.size(); ++index) {
    if (clicked(mouse, areas[index])) return offset + index;
  }
  return std::nullopt;
}

}  // namespace tovak::tolvi
