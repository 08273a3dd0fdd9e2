// The choice and input widgets. They show a value and the focus; keys are the controllers'
// business.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/text_area.h"
#include "tolvi/src/ui/kit/theme.h"

namespace tovak::tolvi::ui {

// Where the options or rows were drawn, in order, for the mouse to be tested against.
using HitList = std::vector<Rect>;

void render_checkbox(Buffer& frame, Rect area, std::string_view label, bool checked, bool focused);

struct RadioOption {
  std::string label;
  std::string description;  // May be empty.
};

// One card per option, top down.
HitList render_radio_group(Buffer& frame, Rect area, const std::vector<RadioOption>& options,
                           size_t selected, bool focused, size_t focus_index);

// All options on one row. Only an active group shows which is selected.
HitList render_inline_radio_group(Buffer& frame, Rect area, std::string_view label,
                                  const std::vector<std::string>& options, size_t selected,
                                  bool active);

// Returns the area for the option's own fields, which is empty unless the card is expanded.
Rect render_expandable_radio_card(Buffer& frame, Rect area, std::string_view title,
                                  std::string_view description, bool selected, bool expanded,
                                  int content_height);

// Two options to a row of four lines.
HitList render_descriptive_radio_grid(Buffer& frame, Rect area,
                                      const std::vector<RadioOption>& items, size_t selected,
                                      bool disabled);

void render_select_field(Buffer& frame, Rect area, const std::vector<std::string>& options,
                         size_t selected, bool focused, bool disabled);

// The first row of the result shows the item at `scroll_offset`.
HitList render_selectable_list(Buffer& frame, Rect area, const std::vector<std::string>& items,
                               size_t selected, size_t scroll_offset);

// A toggle in an input's top border, such as a password's "Show".
struct Badge {
  std::string text;
  bool active = false;
};

struct InputLook {
  std::string_view placeholder;
  bool focused = false;
  bool masked = false;
  bool valid = false;
  std::optional<std::string> error;
  std::optional<Badge> badge;
};

// Returns the badge's area, if there was room for it.
std::optional<Rect> render_textarea_input_ex(Buffer& frame, Rect area, std::string_view label,
                                             const TextArea& text, const InputLook& look);

}  // namespace tovak::tolvi::ui
