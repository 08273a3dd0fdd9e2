// The time-zone and keyboard-layout choices, each a fixed list under a search input. The OS setup
// and the dashboard's dialogs share them.

#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "term/buffer.h"
#include "tolvi/src/framework/controllers.h"

namespace tovak::tolvi {

class Picker {
 public:
  TextInput filter{.max_len = 64};
  SelectableList<std::string> list;  // The entries that contain the search text, in any case.
  bool list_focused = true;

  // As last drawn.
  struct Areas {
    term::Rect filter_area, list_area;
    std::vector<term::Rect> row_areas;
    size_t scroll_offset = 0;
  } drawn;

  // What survives is the selected position, not the entry.
  void sync_list_to_filter();

  // Gives the key to whichever has the focus and follows an edit. The focus stays where it is.
  KeyOutcome handle_key(term::Key key);
  // The wheel over the list, and clicks on a row or the input. False for any other event.
  bool handle_mouse(const term::Mouse& mouse);
  // Dropped while the list has the focus.
  void paste(std::string_view text);

 protected:
  // `entries` is a constant.
  explicit Picker(std::span<const std::string_view> entries);

  std::optional<std::string> selected_entry() const;

 private:
  std::span<const std::string_view> entries_;
};

struct LocalizationState : Picker {
  LocalizationState();

  std::optional<std::string> selected_timezone() const { return selected_entry(); }
};

struct KeyboardState : Picker {
  KeyboardState();

  // "de German", and its keymap "de".
  std::optional<std::string> selected_layout_label() const { return selected_entry(); }
  std::optional<std::string> selected_layout_code() const;
  // False when no such layout is listed.
  bool select_layout_code(std::string_view code);
};

namespace ui {

// These record the picker's areas. Without `active` the search input never looks focused.
void render_picker(term::Buffer& frame, term::Rect area, Picker& picker, std::string_view label,
                   std::string_view placeholder, bool active, int gap = 0);
void render_timezone_picker(term::Buffer& frame, term::Rect area, LocalizationState& state,
                            bool active = true);
void render_keyboard_picker(term::Buffer& frame, term::Rect area, KeyboardState& state,
                            bool active = true);

}  // namespace ui
}  // namespace tovak::tolvi
