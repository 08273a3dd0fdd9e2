// The pieces that the installer's screens share.

#pragma once

#include <string_view>

#include "ferrow/src/ui/theme.h"

namespace tovak::ferrow::ui {

inline constexpr int kHeaderRows = 3;

// A thin border. Returns the inner area.
Rect panel(Buffer& frame, Rect area, Style style = {});

enum class MessageKind : uint8_t { kWarning, kError };

void message_box(Buffer& frame, Rect area, MessageKind kind, std::string_view title,
                 std::string_view text);

void action_button(Buffer& frame, Rect area, std::string_view label, bool focused);

// Tints the page and draws a dialog in the middle of it. Returns the area for its content.
Rect dialog_frame(Buffer& frame, std::string_view title, int content_rows);

}  // namespace tovak::ferrow::ui
