#pragma once

#include "term/buffer.h"
#include "tolvi/src/state/app_state.h"

namespace tovak::tolvi::ui {

// Draws the dialog over the whole frame. Records where its rows are, and keeps the preview from
// scrolling past its end.
void render_file_import_modal(term::Buffer& frame, AppState& app);

}  // namespace tovak::tolvi::ui
