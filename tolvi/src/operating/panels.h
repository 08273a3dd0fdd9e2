// What the tabs are drawn from.

#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "term/widgets.h"
#include "tolvi/src/operating/overview/state.h"

namespace tovak::tolvi::operating {

// Says so and returns true when the area is smaller than this.
bool render_too_small(term::Buffer& frame, term::Rect area, int min_width, int min_height);

// Appends "OS v3.20.5", set off from what the line already holds.
void push_version_pair(term::Line& line, std::string_view label, std::string_view version,
                       term::Style label_style);
// The main component's version and, on an appliance, those of the OS and the core.
void render_version_line(term::Buffer& frame, term::Rect area, const OverviewTabState& overview,
                         bool is_appliance);

// A title band that stays undimmed behind a dialog.
struct PreservedPanelHeader {
  std::string_view title;  // A constant.
  term::Rect area;         // Of the whole panel.
};

// A title band over a bordered body. Returns the area for the content.
term::Rect render_panel_shell(term::Buffer& frame, term::Rect area, std::string_view title);
void render_preserved_panel_headers(term::Buffer& frame,
                                    std::span<const PreservedPanelHeader> headers);

// A spinner and a text, in the middle of the area.
void render_busy(term::Buffer& frame, term::Rect area, term::SpinnerState spinner,
                 std::string_view text);
// A failure's text on one line.
term::Line error_line(std::string_view error);
void render_up_to_date_empty_state(term::Buffer& frame, term::Rect area);

// A rule on the area's first row.
void render_separator(term::Buffer& frame, term::Rect area);

// The three lines of a setting that lie under its separator.
struct SettingColumns {
  term::Rect label, control, description;
};
inline constexpr int kSettingHeight = 4;
SettingColumns setting_columns(term::Rect row);

struct Column {
  std::string_view heading;
  term::Constraint width;
};

// The headings, a rule, and as many rows as fit.
void render_table(term::Buffer& frame, term::Rect area, const std::vector<Column>& columns,
                  std::span<const term::Row> rows, int spacing = 2);

// One update, with every text as it is shown.
struct UpdateDisplayRow {
  std::string component, version, build, status;
};

// The widths of a table of updates: without the build, and from 56 columns on with it.
struct UpdateColumns {
  std::array<term::Constraint, 3> narrow;
  std::array<term::Constraint, 4> wide;
  int spacing;
};

void render_updates_table(term::Buffer& frame, term::Rect area,
                          std::span<const UpdateDisplayRow> updates, const UpdateColumns& widths);

}  // namespace tovak::tolvi::operating
