#include "tolvi/src/operating/maintenance/handlers.h"

#include "tolvi/src/framework/hit.h"
#include "tolvi/src/operating/keys.h"
#include "tolvi/src/operating/requests.h"

namespace tovak::tolvi::operating::maintenance {
namespace {

using term::KeyCode;

constexpr Duration kInterval = 5s;

template <typename Loaded, typename Failed>
void report(const Task& task, const auto& result) {
  result ? task.post(Loaded{*result}) : task.post(Failed{user_message(result.error())});
}

void fetch_status(const Task& task, bool is_appliance) {
  const auto [status, process] = task.join([&] { return get_maintenance_status(task); },
                                           [&] { return get_process_status(task); });
  report<MaintenanceStatusLoaded, MaintenanceStatusLoadFailed>(task, status);
  report<MaintenanceProcessStatusLoaded, MaintenanceProcessStatusLoadFailed>(task, process);
  if (!is_appliance) return;
  report<ApplianceUpgradesLoaded, ApplianceUpgradesLoadFailed>(task, get_appliance_upgrades(task));
}

bool can_apply_now(const AppState& app, const MaintenanceTabState& state) {
  return app.is_appliance && !state.applying && state.pending_appliance_upgrade_count() > 0;
}

void open_apply_appliance_confirm(const AppState& app, MaintenanceTabState& state) {
  if (!can_apply_now(app, state)) return;
  state.appliance_error.reset();
  state.confirm_open = true;
  state.confirm_apply_focused = false;
}

// The updates may have started by themselves while the dialog was open.
void trigger_apply_appliance_now(HandlerContext& ctx, MaintenanceTabState& state) {
  if (!can_apply_now(ctx.app, state)) return;
  state.applying = true;
  state.appliance_error.reset();
  ctx.request<ApplianceApplyNowFinished>(apply_appliance_upgrades_now);
}

void answer(HandlerContext& ctx, MaintenanceTabState& state, bool confirmed) {
  state.confirm_open = false;
  if (confirmed) trigger_apply_appliance_now(ctx, state);
}

}  // namespace

void maybe_fetch(HandlerContext& ctx, MaintenanceTabState& state) {
  if (state.fetching) return;
  if (state.last_fetch && ctx.clock.Since(*state.last_fetch) < kInterval) return;
  state.fetching = true;
  state.loading = !state.loaded && !state.status_error;
  ctx.spawn([is_appliance = ctx.app.is_appliance](const Task& task) {
    fetch_status(task, is_appliance);
  });
}

void handle_key(HandlerContext& ctx, MaintenanceTabState& state, term::Key key) {
  if (!state.confirm_open) {
    if (key.is('a') || key.is('A')) open_apply_appliance_confirm(ctx.app, state);
  } else if (switches_button(key)) {
    state.confirm_apply_focused = !state.confirm_apply_focused;
  } else if (activates(key)) {
    answer(ctx, state, state.confirm_apply_focused);
  } else if (key.is('y') || key.is('Y')) {
    answer(ctx, state, true);
  } else if (key.is('n') || key.is('N') || key.is(KeyCode::kEsc) || key.is(KeyCode::kBackspace)) {
    answer(ctx, state, false);
  }
}

void handle_mouse(HandlerContext& ctx, MaintenanceTabState& state, const term::Mouse& mouse) {
  if (!state.confirm_open) return;
  if (clicked(mouse, state.confirm_apply_area)) answer(ctx, state, true);
  if (clicked(mouse, state.confirm_cancel_area)) answer(ctx, state, false);
}

}  // namespace tovak::tolvi::operating::maintenance
