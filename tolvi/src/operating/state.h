#pragma once

#include <vector>

#include "tolvi/src/operating/maintenance/state.h"
#include "tolvi/src/operating/network/state.h"
#include "tolvi/src/operating/overview/state.h"
#include "tolvi/src/operating/panels.h"
#include "tolvi/src/operating/system/state.h"

namespace tovak::tolvi::operating {

enum class OperatingTab : uint8_t { kOverview, kNetwork, kSystem, kMaintenance };

// In the tab bar's order. A container has no vozida, and so no OS to configure.
inline std::vector<OperatingTab> visible_tabs(bool is_appliance) {
  using enum OperatingTab;
  if (is_appliance) return {kOverview, kNetwork, kSystem, kMaintenance};
  return {kOverview, kMaintenance};
}

// A tab keeps everything while another is shown, unsaved edits included.
struct OperatingState {
  OverviewTabState overview;
  NetworkTabState network;
  SystemTabState system;
  MaintenanceTabState maintenance;
  OperatingTab active_tab = OperatingTab::kOverview;

  // As last drawn.
  std::vector<term::Rect> tab_areas;
  std::vector<PreservedPanelHeader> preserved_panel_headers;

  bool modal_open() const {
    return (active_tab == OperatingTab::kSystem && system.modal) ||
           (active_tab == OperatingTab::kMaintenance && maintenance.confirm_open);
  }
};

}  // namespace tovak::tolvi::operating
