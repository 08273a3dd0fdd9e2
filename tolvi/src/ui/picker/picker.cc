/*
 * Keeps a fixed list of entries narrowed by a search text, and routes keys, mouse and pasted text
 * to the list or to the input. Each change of the search goes through sync_list_to_filter, which
 * rebuilds the visible items from the full set. Drawing stores the areas and the scroll offset in
 * the picker, and the mouse handler reads them back, so a click is judged against the last frame
 * drawn. The two concrete pickers differ in their entries and in how a choice is read out.
 */
#include "tolvi/src/ui/picker/picker.h"

#include "base/text/text.h"
#include "tolvi/src/framework/hit.h"
#include "tolvi/src/ui/kit/kit.h"

namespace tovak::tolvi {
namespace {

// Shown in this order. The picker holds a span of it and not a copy, which static storage makes
// possible.
constexpr std::string_view kTimezones[] = {
    "Africa/Cairo",
    "Africa/Johannesburg",
    "America/Chicago",
    "America/Denver",
    "America/Los_Angeles",
    "America/New_York",
    "America/Sao_Paulo",
    "America/Toronto",
    "Asia/Dubai",
    "Asia/Hong_Kong",
    "Asia/Jerusalem",
    "Asia/Kolkata",
    "Asia/Shanghai",
    "Asia/Singapore",
    "Asia/Tokyo",
    "Australia/Melbourne",
    "Australia/Sydney",
    "Europe/Amsterdam",
    "Europe/Berlin",
    "Europe/London",
    "Europe/Moscow",
    "Europe/Paris",
    "Europe/Zurich",
    "Pacific/Auckland",
    "UTC",
};

// Each label begins with the name of its console keymap.
constexpr std::string_view kKeyboardLayouts[] = {
    "us English (US)",
    "gb English (UK)",
    "de German",
    "fr French",
    "es Spanish",
    "it Italian",
    "pt Portuguese",
    "br Portuguese (Brazil)",
    "nl Dutch",
    "be Belgian",
    "ch Swiss (German/French)",
    "at Austrian",
    "dk Danish",
    "fi Finnish",
    "no Norwegian",
    "se Swedish",
    "is Icelandic",
    "pl Polish",
    "cz Czech",
    "sk Slovak",
    "hu Hungarian",
    "ro Romanian",
    "bg Bulgarian",
    "hr Croatian",
    "si Slovenian",
    "rs Serbian",
    "mk Macedonian",
    "ru Russian",
    "ua Ukrainian",
    "by Belarusian",
    "lt Lithuanian",
    "ee Estonian",
    "gr Greek",
    "tr Turkish",
    "il Hebrew (Israel)",
    "jp Japanese",
    "latam Latin American",
};

std::string layout_code(std::string_view label) {
  // Without a space, find gives npos and the whole label is the code.
  return std::string(label.substr(0, label.find(' ')));
}

}  // namespace

Picker::Picker(std::span<const std::string_view> entries) : entries_(entries) {
  // The filter is still empty, and every string contains the empty one, so this fills the list
  // with all entries.
  sync_list_to_filter();
}

void Picker::sync_list_to_filter() {
  // Trimmed and lowered once here, so " ASIA " finds "Asia/Tokyo".
  const std::string query = text::ToLower(filter.trimmed());
  list.items.clear();
  for (std::string_view entry : entries_) {
    if (text::ToLower(entry).contains(query)) list.items.emplace_back(entry);
  }
  // Position 18 becomes 6 when seven entries remain, and it stays 6 when the search is cleared.
  // The empty case comes first because size() - 1 would wrap around.
  list.selected = list.items.empty() ? 0 : std::min(list.selected, list.items.size() - 1);
}

KeyOutcome Picker::handle_key(term::Key key) {
  if (list_focused) return list.handle_key(key);
  const KeyOutcome outcome = filter.handle_key(key);
  // A handled key that leaves the text alone also rebuilds the list; the same query gives the same
  // items and position.
  if (outcome == KeyOutcome::kHandled) sync_list_to_filter();
  return outcome;
}

bool Picker::handle_mouse(const term::Mouse& mouse) {
  // A wheel event outside the list falls through to the click tests and ends up as not handled.
  if (auto forward = scrolls_forward(mouse); forward && hits(mouse, drawn.list_area)) {
    list.step(*forward);
    list_focused = true;
  } else if (clicked(mouse, drawn.filter_area)) {
    list_focused = false;
  } else if (auto index = clicked_index(mouse, drawn.row_areas, drawn.scroll_offset)) {
    // The focus moves only if the row could be selected, but the click counts as handled either
    // way.
    if (list.select(*index)) list_focused = true;
  } else {
    return false;
  }
  return true;
}

void Picker::paste(std::string_view text) {
  if (!list_focused && filter.insert_str(text)) sync_list_to_filter();
}

std::optional<std::string> Picker::selected_entry() const {
  if (const std::string* entry = list.current()) return *entry;
  return std::nullopt;
}

LocalizationState::LocalizationState() : Picker(kTimezones) {}

KeyboardState::KeyboardState() : Picker(kKeyboardLayouts) {}

std::optional<std::string> KeyboardState::selected_layout_code() const {
  // No selection passes through transform as no code.
  return selected_entry().transform(layout_code);
}

bool KeyboardState::select_layout_code(std::string_view code) {
  // Searches the items the filter has left, so a layout that is filtered out is not found.
  return list.select_first([&](const std::string& label) { return layout_code(label) == code; });
}

namespace ui {

void render_picker(Buffer& frame, Rect area, Picker& picker, std::string_view label,
                   std::string_view placeholder, bool active, int gap) {
  // Binds by position to the fields of Picker::Areas, so their order there must match. The
  // assignments below write into the picker.
  auto& [filter_area, list_area, row_areas, scroll_offset] = picker.drawn;
  const auto& list = picker.list;
  filter_area = area.rows(0, 3);
  list_area = area.rows(3 + gap);
  render_textarea_input_ex(frame, filter_area, fmt::format("{} {}", symbols::search(), label),
                           picker.filter.area,
                           {.placeholder = placeholder, .focused = active && !picker.list_focused});
  // The two rows taken off are the list's borders. The same offset is stored and drawn, which lets
  // a clicked row be turned back into an index.
  scroll_offset = centered_scroll(list.selected, list.items.size(), list_area.height - 2);
  row_areas = render_selectable_list(frame, list_area, list.items, list.selected, scroll_offset);
}

void render_timezone_picker(Buffer& frame, Rect area, LocalizationState& state, bool active) {
  render_picker(frame, area, state, "Search/Timezone", "America/New_York", active);
}

void render_keyboard_picker(Buffer& frame, Rect area, KeyboardState& state, bool active) {
  render_picker(frame, area, state, "Search/Layout", "us", active);
}

}  // namespace ui
}  // namespace tovak::tolvi
