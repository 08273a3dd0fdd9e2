// The display widgets. Each draws at once and keeps nothing; in too small an area it draws less.

#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "term/widgets.h"
#include "tolvi/src/ui/kit/theme.h"

namespace tovak::tolvi::ui {

// A border in the terminal mode's glyphs, over an area in `style`. Returns the inner area.
Rect render_box(Buffer& frame, Rect area, Style border, Style style = {},
                std::vector<Title> titles = {});
// A horizontal line on the area's last row.
void render_divider(Buffer& frame, Rect area, Style style = theme::border());

enum class AlertKind : uint8_t { kSuccess, kInfo, kWarning, kError };

std::string_view alert_icon(AlertKind kind);
void render_alert(Buffer& frame, Rect area, AlertKind kind, std::string_view message);
void render_alert_with_title(Buffer& frame, Rect area, AlertKind kind, std::string_view title,
                             std::string_view message);
// The rows to reserve for it: an estimate that errs on the high side for words that must be broken.
int alert_with_title_height_needed(std::string_view icon, std::string_view title,
                                   std::string_view message, int width);

// Tints all below the header; what is there stays readable.
void render_modal_dim(Buffer& frame);
// Dims the screen and draws a dialog with the title in its border. Returns the inner area.
Rect render_modal(Buffer& frame, std::string_view title, int content_height);
// A dialog with a heading and a divider, without the dimming. Returns the area for the content.
Rect render_modal_card(Buffer& frame, std::string_view title, int content_height);

struct ButtonLook {
  bool primary = false;
  bool disabled = false;
  bool focused = false;
  bool accent_when_idle = false;  // A primary button keeps its accent without the focus.
};

void render_button_ex(Buffer& frame, Rect area, std::string_view label, ButtonLook look);

// Returns the row under the spinner, for a message.
Rect render_loading_block(Buffer& frame, Rect area, SpinnerState spinner);

void render_progress(Buffer& frame, Rect area, std::string_view label, bool show_percent,
                     double ratio);

// With `final_step`, the last dot stays grey until it is done, and then turns green.
void render_stepper(Buffer& frame, Rect area, size_t steps, size_t current, bool final_step);

using KeyHints = std::vector<KeyHint>;

// On an appliance, adds the way out unless the hints already name its key.
KeyHints ensure_appliance_help(KeyHints hints, bool is_appliance);
void render_help_bar_styled(Buffer& frame, Rect area, const KeyHints& hints, Style base = {});

void render_area_header(Buffer& frame, Rect area, std::string_view title, uint64_t count,
                        bool expanded, bool active);
// Returns the area under the header, which is empty unless it is expanded.
Rect render_accordion_header(Buffer& frame, Rect area, std::string_view title,
                             std::optional<std::string_view> badge, bool expanded, bool focused);

}  // namespace tovak::tolvi::ui
