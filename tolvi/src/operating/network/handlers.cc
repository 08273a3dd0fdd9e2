/*
 * Turns ticks, keys, clicks and the outcome of an apply into changes to the network form. on_tick
 * asks for the configuration until one is held; from then on the form is edited locally, and its
 * buttons either send it from a background task or put the loaded values back. The task answers
 * with a NetworkApplyFinished, which apply_config_result takes in. While applying is set, keys and
 * clicks are dropped, so the form cannot drift from what was sent.
 */
#include "tolvi/src/operating/network/handlers.h"

#include "tolvi/src/framework/hit.h"
#include "tolvi/src/operating/keys.h"
#include "tolvi/src/operating/requests.h"
#include "tolvi/src/operating/texts.h"

namespace tovak::tolvi::operating::network {
namespace {

using term::KeyCode;
using enum NetworkButton;

constexpr Duration kNoticeLife = 4s;

void show_notice(HandlerContext& ctx, NetworkTabState& state, std::string_view text) {
  state.notice = text;
  // Monotonic time, so a change of the wall clock neither prolongs nor cuts short the notice.
  state.notice_at = ctx.clock.Monotonic();
}

// The notice and the error both speak of a form that has changed since.
void clear_notice(NetworkTabState& state) {
  state.notice.reset();
  state.error.reset();
}

// All three sections are built even if just one field was edited. The interface has no field of
// its own and goes back as it was loaded. The single proxy field fills both http and https, and an
// empty one turns the proxy off.
std::vector<SectionChange> changes_of(const NetworkTabState& state) {
  const std::string proxy = state.proxy_input.trimmed();
  return {
      {"network",
       {{"address", state.address_input.trimmed()},
        {"gateway", state.gateway_input.trimmed()},
        {"interface", state.interface},
        {"mode", state.dhcp ? "dhcp" : "static"}}},
      {"dns", {{"servers", parse_csv(state.dns_input.text())}}},
      {"proxy", {{"enabled", !proxy.empty()}, {"http", proxy}, {"https", proxy}, {"no_proxy", ""}}},
  };
}

void apply_config(HandlerContext& ctx, NetworkTabState& state) {
  if (!state.is_dirty()) return show_notice(ctx, state, "No network changes to apply.");
  if (auto problem = state.validation_error()) {
    state.error = *problem;
    return;
  }
  clear_notice(state);
  state.applying = true;
  // The changes are worked out here and moved into the task, which therefore does not touch the
  // form while it runs.
  ctx.spawn([changes = changes_of(state)](const Task& task) {
    const Result<> applied = change_os_config(task, changes);
    // Read back only after a successful change; otherwise the first error is passed on and nothing
    // more is asked.
    const Result<OsConfig> stored =
        applied ? get_os_config(task) : std::unexpected(applied.error());
    task.post(stored ? NetworkApplyFinished{.config = *stored}
                     : NetworkApplyFinished{.error = user_message(stored.error())});
  });
}

void reset_to_original(HandlerContext& ctx, NetworkTabState& state) {
  if (!state.is_dirty()) return;
  // There is a loaded configuration here, because is_dirty returns false without one.
  state.apply_config(*state.loaded_config);
  show_notice(ctx, state, "Network changes reset.");
}

void press_button(HandlerContext& ctx, NetworkTabState& state, NetworkButton button) {
  // A click takes the focus along, so the keyboard goes on from the button that was pressed.
  state.focus = NetworkFocus::kButtons;
  state.selected_button = button;
  button == kApply ? apply_config(ctx, state) : reset_to_original(ctx, state);
}

void set_dhcp(NetworkTabState& state, bool enabled) {
  state.focus = NetworkFocus::kDhcp;
  state.dhcp = enabled;
  clear_notice(state);
}

void edit_field(NetworkTabState& state, term::Key key) {
  // The pointer is not null: handle_key comes here only for an editable field, and those are all
  // text fields.
  const KeyOutcome outcome = state.input(state.focus)->handle_key(key);
  if (outcome == KeyOutcome::kHandled) clear_notice(state);
  if (outcome == KeyOutcome::kActivate) state.move_focus(true);
  if (outcome == KeyOutcome::kCancel) state.move_focus(false);
}

}  // namespace

void on_tick(HandlerContext& ctx, NetworkTabState& state) {
  if (state.notice && ctx.clock.Since(state.notice_at) >= kNoticeLife) state.notice.reset();
  // Once loaded, the form is not fetched again by a tick. After a failed load both are unset, and
  // the next tick tries anew.
  if (state.loaded_config || state.loading) return;
  state.loading = true;
  state.error.reset();
  ctx.request<NetworkConfigLoaded, NetworkConfigLoadFailed>(get_os_config);
}

void handle_key(HandlerContext& ctx, NetworkTabState& state, term::Key key) {
  if (state.applying) return;
  // This tests whether the key moves the focus at all; the value inside is the direction, and
  // false means backwards.
  if (auto forward = moves_forward(key)) return state.move_focus(*forward);
  // Caught before the fields see it, so Esc resets the form wherever the focus is.
  if (key.is(KeyCode::kEsc)) return reset_to_original(ctx, state);

  if (state.editable(state.focus)) {
    edit_field(state, key);
  } else if (state.focus == NetworkFocus::kDhcp) {
    if (auto enabled = switches_on(key)) set_dhcp(state, *enabled);
    if (key.is(KeyCode::kEnter)) state.move_focus(true);
  } else if (state.focus == NetworkFocus::kButtons) {
    if (switches_button(key))
      state.selected_button = state.selected_button == kApply ? kCancel : kApply;
    if (activates(key)) press_button(ctx, state, state.selected_button);
  }
}

void handle_mouse(HandlerContext& ctx, NetworkTabState& state, const term::Mouse& mouse) {
  if (state.applying) return;
  if (clicked(mouse, state.click_areas.apply)) return press_button(ctx, state, kApply);
  if (clicked(mouse, state.click_areas.cancel)) return press_button(ctx, state, kCancel);
  if (auto control = clicked_index(mouse, state.click_areas.controls)) {
    // The areas are indexed by NetworkFocus, so the index is the control. A click anywhere on the
    // DHCP control flips it, whichever of the two boxes was hit.
    state.focus = static_cast<NetworkFocus>(*control);
    if (state.focus == NetworkFocus::kDhcp) set_dhcp(state, !state.dhcp);
  }
}

void apply_config_result(HandlerContext& ctx, NetworkTabState& state, NetworkApplyFinished result) {
  state.applying = false;
  state.notice.reset();
  state.error = std::move(result.error);
  if (state.error) return;
  // What was read back becomes the new baseline, and the form is no longer dirty.
  if (result.config) state.apply_config(*std::move(result.config));
  show_notice(ctx, state, "Network settings applied.");
  // The address of the web UI may have changed with these settings.
  ctx.app.forget_web_ui_address();
}

}  // namespace tovak::tolvi::operating::network
