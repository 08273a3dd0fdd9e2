/*
 * Draws the tab from the prepared state, which it only reads. render_overview_tab splits off the
 * version line and the alert, has one of two layouts divide the rest by width and height, and
 * hands each panel its rectangle. The heights depend on how many rows the state holds, so they are
 * worked out again on each draw. A panel without room gets an empty or small area, and
 * render_overview_panel then draws no frame.
 */
#include "tolvi/src/operating/overview/view.h"

#include <cmath>

#include "base/text/text.h"
#include "tolvi/src/operating/panels.h"
#include "tolvi/src/operating/texts.h"
#include "tolvi/src/ui/kit/kit.h"

namespace tovak::tolvi::operating::overview {
namespace {

using namespace ui;

// Fits "Memory:" and two blanks. The "Uptime:  " text is padded by hand to the same width, so
// change both together.
constexpr int kLabelWidth = 9;
// Ten rows inside the border: the figures sit on rows 1, 3, 5 and 7, with the I/O line on row 8.
constexpr int kVitalsHeight = 12;
// The five figures without the blank rows between them.
constexpr int kCompactVitalsHeight = 7;
// The border, the headings and their rule.
constexpr int kTableChrome = 4;

Line muted(std::string_view text) { return {text, theme::text_muted_color()}; }

// Returns the area for the content, which is empty when not even the frame fits.
Rect render_overview_panel(Buffer& frame, Rect area, std::string_view title) {
  if (area.width < 20 || area.height < 4) return {};
  return render_box(frame, area, emph(theme::slate_color()), on(theme::surface_bg()),
                    {{.line = {fmt::format(" {} ", title), theme::heading()}}})
      .inset(1);
}

void render_table_panel(Buffer& frame, Rect area, std::string_view title,
                        const std::vector<Column>& columns, std::span<const Row> rows,
                        std::string_view when_empty) {
  const Rect content = render_overview_panel(frame, area, title);
  // Row 0 holds the headings, row 1 the rule and row 2 the first entry or the text for an empty
  // table, so fewer than three rows are of no use.
  if (content.height < 3) return;
  render_table(frame, content, columns, rows);
  if (rows.empty()) draw_line(frame, content.row(2), muted(when_empty));
}

// Compares without regard to case. "waiting_for_info" becomes "[waiting for info]", and only a
// running component is emphasized.
Line status_cell(std::string_view status) {
  const std::string label =
      text::EqualFold(status, "not_installed") ? "Missing" : text::ReplaceAll(status, "_", " ");
  return {fmt::format("[{}]", label), text::EqualFold(status, "running")
                                          ? emph(theme::success_color())
                                          : theme::text_muted_color()};
}

void render_component_health(Buffer& frame, Rect area, std::span<const ProcessInfo> processes) {
  std::vector<Row> rows;
  // The names bind by position and all the members are strings, so reordering ProcessInfo would
  // swap columns without an error from the compiler.
  for (const auto& [name, status, uptime, pid, version] : processes) {
    rows.push_back({{Line(name), status_cell(status), muted(uptime), muted(pid), muted(version)}});
  }
  render_table_panel(frame, area, "Component Health",
                     {{"Key Process", Percent(28)},
                      {"Status", Percent(20)},
                      {"Uptime", Percent(18)},
                      {"pid", Percent(12)},
                      {"version", Percent(22)}},
                     rows, "No component data yet.");
}

void render_system_vitals(Buffer& frame, Rect area, const std::optional<SystemVitals>& vitals) {
  const Rect content = render_overview_panel(frame, area, "System Vitals");
  // Before the first vitals arrive the panel is an empty frame.
  if (content.height < 3 || !vitals) return;
  // A low panel gives up the blank rows before it gives up a figure.
  const bool spaced = content.height >= 8;
  const auto row = [&](int index) { return content.row(spaced ? 2 * index + 1 : index); };
  // A total of zero gives a share of 0 instead of a division by zero.
  const auto share = [](double used, double total) { return total > 0 ? used / total : 0; };
  // Limits only the printed number; render_bar_line limits the bar itself.
  const auto percent = [](double ratio) { return std::clamp(ratio * 100, 0.0, 100.0); };

  const double cpu = vitals->cpu_percent / 100;
  render_bar_line(frame, row(0), "CPU:", fmt::format("{:.1f}%", percent(cpu)), cpu);
  const double memory = share(vitals->memory_used_gb, vitals->memory_total_gb);
  render_bar_line(frame, row(1), "Memory:",
                  fmt::format("{:.1f} / {:.0f} GB ({:.1f}%)", vitals->memory_used_gb,
                              vitals->memory_total_gb, percent(memory)),
                  memory);
  const double disk = share(vitals->disk_used_gb, vitals->disk_total_gb);
  // Not limited to 100: 250 of 200 GB prints 125% beside a full bar.
  render_bar_line(
      frame, row(2), "Disk:",
      fmt::format("{:.0f} / {:.0f} GB ({}%)", vitals->disk_used_gb, vitals->disk_total_gb,
                  text::ClampCast<uint64_t>(std::round(disk * 100))),
      disk);
  draw_line(frame, row(3),
            {{"Uptime:  ", theme::subtitle()}, {vitals->uptime, theme::text_primary()}});
  if (vitals->io_summary.empty()) return;
  // Directly under the uptime in both forms, row 8 after 7 or row 4 after 3.
  draw_line(frame, content.row(spaced ? 8 : 4),
            {{"I/O: ", theme::subtitle()}, {vitals->io_summary, theme::text_muted_color()}});
}

Line check_cell(CheckState state) {
  if (state == CheckState::kUp) return {"UP", theme::success_color()};
  if (state == CheckState::kDown) return {"DOWN", theme::warning_color()};
  return muted(dash());
}

// The reason for a failed check, held in `detail`, is not drawn here.
void render_network_info(Buffer& frame, Rect area, std::span<const NetworkStatusRow> checks) {
  std::vector<Row> rows;
  for (const NetworkStatusRow& check : checks) {
    rows.push_back({{Line(check.label), muted(check.value), check_cell(check.state)}});
  }
  render_table_panel(frame, area, "Network Status",
                     {{"Component", Percent(30)}, {"Value", Percent(45)}, {"Status", Percent(25)}},
                     rows, "No network data yet.");
}

std::string friendly_update_component(std::string_view key) {
  return key.empty() ? "--" : friendly_component(key);
}

void render_available_updates(Buffer& frame, Rect area,
                              std::span<const AvailableUpdateRow> updates) {
  const Rect content = render_overview_panel(frame, area, "Available Updates");
  if (updates.empty()) return render_up_to_date_empty_state(frame, content);
  std::vector<UpdateDisplayRow> rows;
  // Binds by position, like the processes above, so the order of the members in AvailableUpdateRow
  // matters.
  for (const auto& [component, version, build, status] : updates) {
    rows.push_back({friendly_update_component(component), format_version(version),
                    build.empty() ? "--" : short_sha(build), status});
  }
  render_updates_table(frame, content, rows,
                       {.narrow = {Percent(34), Percent(33), Percent(33)},
                        .wide = {Percent(22), Percent(18), Percent(30), Min(12)},
                        .spacing = 2});
}

Color level_color(std::string_view level) {
  if (text::EqualFold(level, "info")) return theme::info_color();
  if (text::EqualFold(level, "warning")) return theme::warning_color();
  if (text::EqualFold(level, "error")) return theme::error_color();
  return text::EqualFold(level, "debug") ? theme::text_muted_color() : theme::text_primary_color();
}

void render_event_log(Buffer& frame, Rect area, std::span<const EventLogRow> events) {
  // Too narrow for a log, so not even the frame is drawn. Further down, a content area under 28
  // columns or 4 rows keeps its frame but gets no table.
  if (area.width < 22) return;
  const Rect content = render_overview_panel(frame, area, "Event Log");
  if (events.empty()) draw_line(frame, content, muted("No recent events."));
  if (events.empty() || content.width < 28 || content.height < 4) return;

  // kGaps is three gaps of two columns between the four columns.
  constexpr int kLevel = 7, kMinMessage = 8, kGaps = 3 * 2;
  const int source = content.width >= 72 ? 16 : content.width >= 56 ? 14 : 10;
  int time = 11;
  // The lower bound is the width so far, so the column only grows, from 11 up to 16. "Mar 15 10:05
  // AM" makes it 15, and an unparsed timestamp cut to 16 characters still fits.
  for (const EventLogRow& event : events) time = std::clamp(text_width(event.time), time, 16);
  // With 60 columns and times 15 wide, 60 - (7 + 14 + 15 + 6) leaves 18 for the message. This must
  // agree with the column widths given to render_table, or the wrapped lines would not fit their
  // column.
  const int message = std::max(kMinMessage, content.width - (kLevel + source + time + kGaps));

  std::vector<Row> rows;
  for (const EventLogRow& event : events) {
    // Wrapped lines count as rows, so a few long messages can fill the panel. Wrapping later
    // events would be wasted work.
    if (std::ssize(rows) >= content.height) break;
    const std::vector<std::string> lines = wrap_message(event.message, message);
    rows.push_back({{
        Line(text::ToUpper(event.level), emph(level_color(event.level))),
        Line(ellipsize(friendly_update_component(event.source), source), Style().with(kBold)),
        Line(lines.front()),
        muted(ellipsize(event.time, time)),
    }});
    for (const std::string& line : std::span(lines).subspan(1)) {
      // Continuation lines leave the level and source blank, and the time stands only beside the
      // first line.
      rows.push_back({{Line(), Line(), Line(line)}});
    }
  }
  render_table(frame, content,
               {{"Level", Length(kLevel)},
                {"Source", Length(source)},
                {"Message", Min(kMinMessage)},
                {"Time", Length(time)}},
               rows);
}

// A panel that is left out has an empty area.
struct Layout {
  Rect health, vitals, network, updates, events;
};

// Takes a panel, and the blank row under it, off the top of `column`.
Rect take(Rect& column, int height) {
  const Rect panel = column.rows(0, height);
  // A height of zero means the panel is left out, and then no blank row is spent on it either.
  if (height > 0) column = column.rows(height + 1);
  return panel;
}

// The components yield to the other panels, but keep the one row without which no table is drawn.
int health_height(const OverviewTabState& state, int room) {
  const int rows = static_cast<int>(state.processes.size());
  // `room` may be negative on a low screen; the outer max still yields 5. Three components in
  // ample room take 7.
  return std::max(kTableChrome + 1, std::min(rows + kTableChrome, room));
}

// The vitals give up their blank rows before a component is cut off: `room` is what the components
// and the vitals may share.
int vitals_height(const OverviewTabState& state, int room) {
  // An empty list counts as one row, which holds the text for no data. Two components need 6 rows,
  // so the vitals get their 12 from a room of 18 and shrink to 7 below that.
  const int components = std::max(static_cast<int>(state.processes.size()), 1) + kTableChrome;
  return room >= components + kVitalsHeight ? kVitalsHeight : kCompactVitalsHeight;
}

int network_height(const OverviewTabState& state) {
  const int rows = static_cast<int>(state.network_rows.size());
  return rows == 0 ? 7 : rows + kTableChrome;
}

// Components, vitals and updates go on the left, network and events on the right. With 30 rows and
// two components, the vitals take 12 and the components 6; after the two blank rows, 10 remain for
// the updates.
Layout wide_layout(Rect area, const OverviewTabState& state, bool is_appliance) {
  auto [left, right] = split_columns(area, {Percent(50), Percent(50)}, 1);
  Layout layout;
  // The blank rows under the components and the vitals, and the updates.
  const int others = 1 + 1 + 6;
  const int vitals = vitals_height(state, area.height - others);
  layout.health = take(left, health_height(state, area.height - others - vitals));
  layout.vitals = take(left, vitals);
  layout.updates = left;
  if (is_appliance) {
    // Leaves the events a blank row and 7 rows of their own, and never goes below the 4 that a
    // frame needs. With fewer than 12 rows the network panel takes the whole column and the events
    // are left out.
    const int shared = std::max(4, std::min(area.height - 8, network_height(state)));
    layout.network = take(right, area.height < 12 ? area.height : shared);
  }
  layout.events = right;
  return layout;
}

// Stacks the panels in one column, with the events taking whatever remains at the bottom. Network
// and updates may each use up to a quarter of the height, so long lists there cannot push out the
// components.
Layout narrow_layout(Rect area, const OverviewTabState& state, bool is_appliance) {
  const int quarter = area.height / 4;
  const int network = is_appliance ? std::min(quarter, network_height(state)) : 0;
  const int updates =
      std::min(quarter, std::max(7, static_cast<int>(state.updates.size()) + kTableChrome));
  // The 14 or 12 covers the blank rows between the panels and the rows held back for the events.
  const int others = network + updates + (is_appliance ? 14 : 12);
  const int vitals = vitals_height(state, area.height - others);
  Layout layout;
  layout.health = take(area, health_height(state, area.height - others - vitals));
  layout.vitals = take(area, vitals);
  layout.network = take(area, network);
  layout.updates = take(area, updates);
  layout.events = area;
  return layout;
}

}  // namespace

void render_bar_line(Buffer& frame, Rect area, std::string_view label, std::string_view value,
                     double fraction) {
  constexpr std::string_view kEighths[] = {"▏", "▎", "▍", "▌", "▋", "▊", "▉", "█"};
  // What the label, the value and one blank before it leave over: 22 - 9 - (2 + 1) = 10 cells.
  // When nothing is left, the whole line is skipped, label included.
  const int width = area.width - kLabelWidth - (text_width(value) + 1);
  if (area.width < 20 || width <= 0) return;
  const Rect bar = area.row(0).columns(kLabelWidth, width);
  draw_line(frame, area, {label, theme::subtitle()});
  draw_line(frame, area.columns(kLabelWidth + width + 1), {value, theme::text_primary()});

  // NaN fails the comparison and counts as 0, so it does not reach the cast to int below.
  const double cells = fraction > 0 ? std::min(fraction, 1.0) * width : 0;
  const int full = static_cast<int>(cells);
  const double rest = cells - full;
  const Style fill = emph(theme::info_color());
  const Style track =
      full_color() ? Style(theme::divider_color(), theme::divider_color()) : kDarkGray;
  // The track goes first over the whole bar, as the fills below draw over it.
  frame.fill(bar, by_mode(" ", "-"), track);
  frame.fill(bar.columns(0, full), symbols::bar_filled(), fill);
  // Skips a remainder that is only rounding noise. A real one means that `full` is less than
  // `width`, so the extra cell lies inside the bar.
  if (rest > std::numeric_limits<double>::epsilon()) {
    // Rounding up gives 1 to 8, so the index is valid and even a tiny share shows. 4.3 cells leave
    // 0.3, which is 2.4 eighths and becomes 3.
    const auto eighths = static_cast<size_t>(std::ceil(rest * 8));
    frame.fill(bar.columns(full, 1), by_mode(kEighths[eighths - 1], "#"), fill);
  }
}

// Runs of white space become a single blank. `width` counts characters and must be at least 1,
// since with 0 the cutting loop would never finish.
std::vector<std::string> wrap_message(std::string_view message, size_t width) {
  std::vector<std::string> lines(1);
  for (std::string_view word : text::Fields(message)) {
    if (!lines.back().empty()) {
      if (text::RuneCount(lines.back()) + 1 + text::RuneCount(word) <= width) {
        lines.back() += ' ';
      } else {
        lines.emplace_back();
      }
    }
    // Cuts pieces off a word that is wider than a line. Such a word never fits behind other text,
    // so the current line is empty here and the assignment overwrites nothing.
    for (std::string_view piece; (piece = text::FirstRunes(word, width)) != word;) {
      lines.back() = piece;
      lines.emplace_back();
      word.remove_prefix(piece.size());
    }
    lines.back() += word;
  }
  return lines;
}

void render_overview_tab(Buffer& frame, Rect area, const AppState& app,
                         const OverviewTabState& state) {
  if (area.width < 10 || area.height < 6) return;
  // Without an error the alert shrinks to one blank row, and the panels gain two.
  auto [header, alert, panels] = split_rows(area, {Length(1), Length(state.error ? 3 : 1), Min(4)});
  render_version_line(frame, header, state, app.is_appliance);
  if (state.error) render_alert(frame, alert, AlertKind::kWarning, *state.error);

  // Both layouts have the same signature, so the width just picks the function. The panels are
  // drawn even under an error, from the data kept in the state.
  const Layout layout =
      (area.width >= 70 ? wide_layout : narrow_layout)(panels, state, app.is_appliance);
  render_component_health(frame, layout.health, state.processes);
  render_system_vitals(frame, layout.vitals, state.vitals);
  render_network_info(frame, layout.network, state.network_rows);
  render_available_updates(frame, layout.updates, state.updates);
  render_event_log(frame, layout.events, state.events);
}

}  // namespace tovak::tolvi::operating::overview
