/*
 * Draws the pieces that the dashboard's tabs are built from: banded panels, version pairs, centred
 * notices, setting columns and tables. The functions hold no state between calls; they write into
 * the buffer they are given, and the one that opens a panel hands back the area left for content.
 * One size test decides both whether a panel is drawn and whether its band is painted again, so
 * the two cannot disagree. Tables of updates choose their columns by width first and then go
 * through the general table drawing.
 */
#include "tolvi/src/operating/panels.h"

#include "base/text/text.h"
#include "tolvi/src/operating/texts.h"
#include "tolvi/src/ui/kit/kit.h"

namespace tovak::tolvi::operating {
namespace {

using namespace ui;

// Three rows put the title on the middle one, with a painted row above and below it.
constexpr int kBandHeight = 3;

// The height must exceed the band, so at least one row is left for the body: 3 rows hold no panel,
// 4 rows do.
bool holds_panel(Rect area) { return area.height > kBandHeight && area.width >= 8; }

void render_band(Buffer& frame, Rect panel, std::string_view title) {
  const Rect band = panel.rows(0, kBandHeight);
  frame.paint(band, {kWhite, theme::primary_dark()});
  draw_line(frame, band.middle_row().inset(2), {title, emph(kWhite)});
}

// Compares the text exactly as it is displayed. A status with any other wording gets the muted
// style, so a new or reworded one has to be added here to stand out.
Style update_status_style(std::string_view status) {
  if (status == "Pending" || status == "Pending now") return theme::warning_color();
  const bool under_way = status == "Applying" || status == "Rebooting" || status == "Restarting";
  return under_way ? theme::info_color() : theme::text_muted_color();
}

}  // namespace

// Falling short in one dimension is enough: 100 by 10 is too small for a minimum of 80 by 20.
bool render_too_small(Buffer& frame, Rect area, int min_width, int min_height) {
  if (area.width >= min_width && area.height >= min_height) return false;
  draw_line(frame, area, {"Terminal too small. Please resize.", theme::warning_color()},
            Align::kCenter);
  return true;
}

void push_version_pair(Line& line, std::string_view label, std::string_view version,
                       Style label_style) {
  // The gap goes in front of a pair and only when the line has spans, so the first pair starts
  // flush and nothing trails the last.
  if (!line.spans.empty()) line.add("  ");
  line.add(fmt::format("{} ", label), label_style).add(format_version(version), theme::subtitle());
}

void render_version_line(Buffer& frame, Rect area, const OverviewTabState& overview,
                         bool is_appliance) {
  Line line;
  const std::string& name = overview.component_name;
  push_version_pair(line, name.empty() ? "Main component" : name, overview.component_version,
                    theme::heading());
  if (is_appliance) {
    const Style label = emph(by_mode(theme::text_secondary_color(), theme::text_primary_color()));
    push_version_pair(line, "OS", overview.os_version, label);
    push_version_pair(line, "Appliance", overview.appliance_version, label);
  }
  draw_line(frame, area, line);
}

Rect render_panel_shell(Buffer& frame, Rect area, std::string_view title) {
  // Without room for a body nothing is drawn, and the caller gets a default Rect instead of a
  // content area.
  if (!holds_panel(area)) return {};
  render_band(frame, area, title);
  // No top side is asked for, because the band already closes the box there.
  return draw_block(frame, area.rows(kBandHeight),
                    {.sides = kLeft | kRight | kBottom,
                     .glyphs = symbols::border_set(),
                     .border = theme::info_color(),
                     .style = {theme::text_primary_color(), theme::surface_bg()}})
      .inset(2, 1);
}

void render_preserved_panel_headers(Buffer& frame, std::span<const PreservedPanelHeader> headers) {
  for (const auto& [title, area] : headers) {
    if (holds_panel(area)) render_band(frame, area, title);
  }
}

void render_busy(Buffer& frame, Rect area, SpinnerState spinner, std::string_view text) {
  draw_line(frame, area.middle_row(),
            {{symbols::spinner(spinner), emph(theme::primary())},
             {"  "},
             {text, theme::text_muted_color()}},
            Align::kCenter);
}

// Line breaks become spaces, since the result is drawn on a single row.
Line error_line(std::string_view error) {
  return {text::ReplaceAll(error, "\n", " "), theme::error_color()};
}

void render_up_to_date_empty_state(Buffer& frame, Rect area) {
  if (area.width < 12) return;
  draw_line(frame, area.middle_row(), {"System is up to date", theme::text_muted_color()},
            Align::kCenter);
}

void render_separator(Buffer& frame, Rect area) {
  render_divider(frame, area.row(0), emph(theme::slate_color()));
}

// Skips the separator's row, then splits the width: 100 columns give 18, 42 and 40 before each is
// inset.
SettingColumns setting_columns(Rect row) {
  auto [label, control, description] =
      split_columns(row.rows(1), {Percent(18), Percent(42), Percent(40)});
  return {label.inset(1), control.inset(1), description.inset(1)};
}

// The header gap leaves row 1 free under the headings, and the separator is drawn into it
// afterwards. Changing the gap means moving the separator too.
void render_table(Buffer& frame, Rect area, const std::vector<Column>& columns,
                  std::span<const Row> rows, int spacing) {
  Table table{.spacing = spacing, .style = theme::text_primary(), .header = Row{}, .header_gap = 1};
  for (const auto& [heading, width] : columns) {
    table.columns.push_back(width);
    table.header->cells.emplace_back(heading, by_mode(rgb(0x64748b), kDarkGray));
  }
  draw_table(frame, area, rows, table);
  render_separator(frame, area.rows(1));
}

void render_updates_table(Buffer& frame, Rect area, std::span<const UpdateDisplayRow> updates,
                          const UpdateColumns& widths) {
  if (area.width <= 15 || area.height < 3) return;
  // Decides both the cells of each row and the list of columns, which must agree: 55 columns give
  // three of each, 56 give four.
  const bool with_build = area.width >= 56;
  std::vector<Row> rows;
  for (const auto& [component, version, build, status] : updates) {
    auto& cells = rows.emplace_back().cells;
    cells.emplace_back(component);
    cells.emplace_back(version, theme::text_muted_color());
    if (with_build) cells.emplace_back(build, theme::text_muted_color());
    cells.emplace_back(status, update_status_style(status));
  }
  const auto& [narrow, wide, spacing] = widths;
  std::vector<Column> columns = {
      {"Component", narrow[0]}, {"Version", narrow[1]}, {"Status", narrow[2]}};
  if (with_build) {
    columns = {
        {"Component", wide[0]}, {"Version", wide[1]}, {"Build", wide[2]}, {"Status", wide[3]}};
  }
  render_table(frame, area, columns, rows, spacing);
}

}  // namespace tovak::tolvi::operating
