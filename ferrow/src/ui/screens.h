#pragma once

#include "ferrow/src/state.h"
#include "term/buffer.h"

namespace tovak::ferrow::ui {

// Draws the whole frame for this state, at any size.
void draw_installer(term::Buffer& frame, const InstallerState& state);

}  // namespace tovak::ferrow::ui
