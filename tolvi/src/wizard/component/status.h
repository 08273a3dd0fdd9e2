// The inside of the chosen card: where the preparation of its component stands.

#pragma once

#include <functional>
#include <vector>

#include "tolvi/src/wizard/component/state.h"
#include "tolvi/src/wizard/view.h"

namespace tovak::tolvi::wizard::component {

// Plans its blocks when it is made, so that the card can be sized before they are drawn.
class StatusSection {
 public:
  StatusSection(Page& page, int width, ComponentSelectionState& state, SpinnerState spinner);

  int height() const;
  // Whether it shows work or a failure, which the operator must see even from the card list.
  bool urgent() const;
  // Fills the state's hit map, and scrolls the page to what matters most.
  void render(Rect area);

 private:
  struct StatusBlock {
    int height;
    std::function<void(Rect)> draw;
  };

  void build_layout_plan();
  void plan_ready_package();
  void plan_resources();
  void add(int height, void (StatusSection::*draw)(Rect));
  void add_line(Line line);
  void add_spinner(std::string_view label);
  void add_alert(AlertKind kind, std::string message);

  std::string package_identity() const;
  std::string ready_text() const;

  void render_token_entry(Rect area);
  void render_loading(Rect area);
  void render_download_ready(Rect area);
  void render_downloading(Rect area);
  void render_provisioned_package(Rect area);
  void render_provisioning_line(Rect area);
  void render_profile_grid(Rect area);

  Page& page_;
  const int width_;
  const ComponentSelectionState& state_;
  ComponentHitMap& hits_;
  const SpinnerState spinner_;
  std::vector<StatusBlock> plan_;
};

}  // namespace tovak::tolvi::wizard::component
