// All that a screen draws with. Inside tolvi::ui the toolkit's names need no prefix:
//
//   void render_done(Buffer& frame, Rect area) {
//     auto [title, body, button] = split_rows(area, {Length(2), Min(1), Length(3)});
//     draw_line(frame, title, {"All set", theme::heading()});
//     draw_wrapped(frame, render_box(frame, body, theme::border()), text, theme::subtitle());
//     render_button_ex(frame, button.centered(14, 3), "Next", {.focused = true});
//   }
//
// Unit tests draw into a term::Canvas (term/testing/canvas.h) and read its text back.

#pragma once

#include "tolvi/src/ui/kit/controls.h"
#include "tolvi/src/ui/kit/symbols.h"
#include "tolvi/src/ui/kit/theme.h"
#include "tolvi/src/ui/kit/widgets.h"
