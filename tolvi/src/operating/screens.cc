/*
 * Connects the dashboard's tabs to the program's event loop. A tick lets the active tab ask for
 * its data, the answers come back as messages, and rendering draws from the state they changed.
 * Keys and clicks are first tried as a change of tab and otherwise go to the active tab. All tabs
 * live in one state object, which also holds the areas drawn last, and clicks are tested against
 * those.
 */
#include "tolvi/src/operating/screens.h"

#include "tolvi/src/framework/hit.h"
#include "tolvi/src/operating/frame.h"
#include "tolvi/src/operating/maintenance/handlers.h"
#include "tolvi/src/operating/network/handlers.h"
#include "tolvi/src/operating/overview/handlers.h"
#include "tolvi/src/operating/system/handlers.h"

namespace tovak::tolvi::operating {
namespace {

using enum OperatingTab;

class OperatingScreens final : public Screens {
 public:
  // Keeps only a reference, so the context must outlive the screens.
  explicit OperatingScreens(HandlerContext& ctx) : ctx_(ctx) {}

  void on_enter() override { ctx_.app.finish_loading(); }
  void abandon_requests() override;
  void on_tick() override;
  void handle_message(ModeMessage sealed) override;
  void handle_key(term::Key key) override;
  void handle_mouse(const term::Mouse& mouse) override;
  void render(term::Buffer& frame, term::Rect body) override {
    render_operating(frame, body, ctx_.app, state_, ctx_.clock.Now());
  }

 private:
  bool captures_digits() const;
  // By its position in the tab bar. False when there is no such tab.
  bool select_tab(size_t position);

  HandlerContext& ctx_;
  OperatingState state_;
};

// Clears the flags that mark requests as running. The system tab, for one, does not fetch while
// loading is set and ignores input while busy is set, so flags left over from requests whose
// answers are given up would freeze it.
void OperatingScreens::abandon_requests() {
  state_.overview.in_flight = false;
  state_.network.loading = state_.network.applying = false;
  state_.system.loading = state_.system.busy = false;
  state_.maintenance.loading = state_.maintenance.fetching = state_.maintenance.applying = false;
}

// Hidden tabs fetch nothing.
void OperatingScreens::on_tick() {
  switch (state_.active_tab) {
    case kOverview:
      return overview::maybe_fetch(ctx_, state_.overview);
    case kNetwork:
      return network::on_tick(ctx_, state_.network);
    case kSystem:
      return system::maybe_fetch(ctx_, state_.system);
    case kMaintenance:
      // For the time zone in which the window is shown.
      if (ctx_.app.is_appliance) system::maybe_fetch(ctx_, state_.system);
      return maintenance::maybe_fetch(ctx_, state_.maintenance);
  }
}

// Answers are applied whichever tab is active, because the user may have switched since the
// request was made. std::visit needs a handler for each alternative, so a new message type does
// not compile until it has one here.
void OperatingScreens::handle_message(ModeMessage sealed) {
  NetworkTabState& network = state_.network;
  SystemTabState& system = state_.system;
  MaintenanceTabState& maintenance = state_.maintenance;
  Overloaded apply{
      [&](OverviewDataLoaded m) { overview::apply_overview_data(ctx_, state_.overview, m); },

      [&](NetworkConfigLoaded m) { network.apply_config(std::move(m.config)); },
      [&](NetworkConfigLoadFailed m) { network.apply_config_load_error(std::move(m.error)); },
      [&](NetworkApplyFinished m) { network::apply_config_result(ctx_, network, std::move(m)); },

      [&](SystemConfigLoaded m) { system::apply_config_loaded(ctx_.app, system, m.config); },
      [&](SystemConfigLoadFailed m) { system.apply_config_load_error(std::move(m.error)); },
      [&](SystemChangeFinished m) {
        // The result goes in before the fetch, which judges by the flags in the state whether
        // anything is to be asked for.
        system.apply_config_result(std::move(m.error));
        // At once, so that no frame shows rows that are about to be replaced.
        if (state_.active_tab == kSystem) system::maybe_fetch(ctx_, system);
      },
      [&](RebootFinished m) { system.finish_request(std::move(m.error)); },
      [&](ShutdownFinished m) { system.finish_request(std::move(m.error)); },

      [&](MaintenanceStatusLoaded m) {
        maintenance.apply_status(m.status, ctx_.clock.Monotonic());
      },
      [&](MaintenanceStatusLoadFailed m) { maintenance.apply_status_error(std::move(m.error)); },
      [&](MaintenanceProcessStatusLoaded m) { maintenance.apply_process_status_loaded(m.status); },
      [&](MaintenanceProcessStatusLoadFailed) {},  // The version line keeps what it has.
      [&](ApplianceUpgradesLoaded m) { maintenance.apply_appliance_status(m.status); },
      [&](ApplianceUpgradesLoadFailed m) {
        maintenance.apply_appliance_status_error(std::move(m.error));
      },
      [&](ApplianceApplyNowFinished m) {
        maintenance.apply_appliance_apply_now_complete(m.result);
      },
  };
  std::visit(apply, sealed.open<Message>());
}

void OperatingScreens::handle_key(term::Key key) {
  const bool digit = key.character >= '1' && key.character <= '9';
  // A digit without a tab is not swallowed. In a container with two tabs '3' becomes position 2,
  // select_tab returns false, and the key goes on to the active tab.
  if (digit && !captures_digits() && select_tab(key.character - '1')) return;
  switch (state_.active_tab) {
    case kOverview:
      return;
    case kNetwork:
      return network::handle_key(ctx_, state_.network, key);
    case kSystem:
      return system::handle_key(ctx_, state_.system, key);
    case kMaintenance:
      return maintenance::handle_key(ctx_, state_.maintenance, key);
  }
}

void OperatingScreens::handle_mouse(const term::Mouse& mouse) {
  const auto position = clicked_index(mouse, state_.tab_areas);
  // An open dialog blocks the tab bar. The click then goes to the tab below, whose handler passes
  // it to the dialog.
  if (position && !state_.modal_open() && select_tab(*position)) return;
  switch (state_.active_tab) {
    case kOverview:
      return;
    case kNetwork:
      return network::handle_mouse(ctx_, state_.network, mouse);
    case kSystem:
      return system::handle_mouse(ctx_, state_.system, mouse);
    case kMaintenance:
      return maintenance::handle_mouse(ctx_, state_.maintenance, mouse);
  }
}

// While this holds, digits are input and must not switch tabs: in a dialog, where a port may be
// typed, or in a network field that can be edited.
bool OperatingScreens::captures_digits() const {
  return state_.modal_open() ||
         (state_.active_tab == kNetwork && state_.network.editable(state_.network.focus));
}

bool OperatingScreens::select_tab(size_t position) {
  // Positions count visible tabs and are not enum values. In a container position 1 is
  // maintenance, which is 3 in the enum, so a cast would pick the wrong tab.
  const std::vector<OperatingTab> tabs = visible_tabs(ctx_.app.is_appliance);
  if (position < tabs.size()) state_.active_tab = tabs[position];
  return position < tabs.size();
}

}  // namespace

std::unique_ptr<Screens> make_screens(HandlerContext& ctx) {
  return std::make_unique<OperatingScreens>(ctx);
}

}  // namespace tovak::tolvi::operating
