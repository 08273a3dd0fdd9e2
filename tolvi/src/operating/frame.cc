#include "tolvi/src/operating/frame.h"

#include "tolvi/src/operating/maintenance/view.h"
#include "tolvi/src/operating/network/view.h"
#include "tolvi/src/operating/overview/view.h"
#include "tolvi/src/operating/system/view.h"
#include "tolvi/src/ui/kit/kit.h"

namespace tovak::tolvi::operating {
namespace {

using namespace ui;
using enum OperatingTab;

std::string_view label_of(OperatingTab tab) {
  constexpr std::string_view kLabels[] = {"Overview", "Network", "System", "Maintenance"};
  return kLabels[std::to_underlying(tab)];
}

void render_tab_bar(Buffer& frame, Rect area, OperatingState& state, bool is_appliance) {
  constexpr int kGap = 4;
  const auto width_of = [](OperatingTab tab) { return text_width(label_of(tab)) + 6; };
  const std::vector<OperatingTab> tabs = visible_tabs(is_appliance);
  int total = -kGap;
  for (OperatingTab tab : tabs) total += width_of(tab) + kGap;

  render_divider(frame, area);
  Rect rest = area.columns((area.width - total) / 2);
  for (OperatingTab tab : tabs) {
    if (width_of(tab) > rest.width) return;
    const Rect cells = rest.columns(0, width_of(tab));
    rest = rest.columns(cells.width + kGap);
    state.tab_areas.push_back(cells.row(0));

    const bool active = tab == state.active_tab;
    const Style accent = emph(theme::info_color());
    draw_line(
        frame, cells,
        {{std::to_string(state.tab_areas.size()), active ? accent : theme::text_muted_color()},
         {" "},
         {label_of(tab), active ? accent : theme::tab_inactive()}},
        Align::kCenter);
    if (active) render_divider(frame, cells, theme::info_color());
  }
}

void render_tab_content(Buffer& frame, Rect area, const AppState& app, OperatingState& state,
                        Time now) {
  const Rect content = split_columns(area, {Percent(3), Min(0), Percent(3)})[1];
  switch (state.active_tab) {
    case kOverview:
      return overview::render_overview_tab(frame, content, app, state.overview);
    case kNetwork:
      return network::render_network_tab(frame, content, app, state);
    case kSystem:
      return system::render_system_tab(frame, content, app, state);
    case kMaintenance:
      return maintenance::render_maintenance_tab(frame, content, app, state, now);
  }
}

KeyHints tab_hints(OperatingTab tab, bool is_appliance) {
  if (tab == kNetwork) {
    return {
        {"Up/Down", "Navigate fields"}, {"Left/Right", "DHCP / actions"}, {"Enter", "Next / run"}};
  }
  if (tab == kSystem) return {{"Up/Down", "Navigate"}, {"Enter", "Select"}};
  if (tab == kMaintenance && is_appliance) return {{"A", "Apply updates"}};
  return {};
}

KeyHints key_hints(const OperatingState& state, bool is_appliance) {
  KeyHints hints = {{"Esc", "Cancel"}, {"Tab/Left/Right", "Switch button"}, {"Enter", "Confirm"}};
  if (!state.modal_open()) {
    hints = tab_hints(state.active_tab, is_appliance);
    hints.insert(hints.begin(), {is_appliance ? "1-4" : "1-2", "Switch tab"});
  }
  if (!is_appliance) hints.push_back({"Ctrl+C", "Quit"});
  return ensure_appliance_help(std::move(hints), is_appliance);
}

void forget_last_frame(OperatingState& state) {
  state.tab_areas.clear();
  state.preserved_panel_headers.clear();
  state.network.click_areas = {};
  state.system.areas = {};
  state.maintenance.confirm_cancel_area = state.maintenance.confirm_apply_area = {};
}

}  // namespace

void render_operating(Buffer& frame, Rect area, const AppState& app, OperatingState& state,
                      Time now) {
  frame.clear(area);
  frame.paint(area, on(theme::surface_bg()));
  if (!app.is_appliance && state.active_tab != kMaintenance) state.active_tab = kOverview;
  forget_last_frame(state);

  if (!render_too_small(frame, area, 40, 11)) {
    auto [blank, tab_bar, content, hints] =
        split_rows(area, {Length(1), Length(2), Min(3), Length(area.height < 15 ? 2 : 3)});
    render_tab_bar(frame, tab_bar, state, app.is_appliance);
    render_tab_content(frame, content, app, state, now);
    if (state.modal_open()) frame.paint(hints, on(theme::dim_bg()));
    render_help_bar_styled(frame, hints.rows(1), key_hints(state, app.is_appliance));
  }
  // At any size: the keys work at any size, and Enter twice would otherwise reboot unseen.
  if (state.active_tab == kSystem) system::modal_overlay(frame, app, state);
}

}  // namespace tovak::tolvi::operating
