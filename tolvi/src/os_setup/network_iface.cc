/*
 * Lets the operator choose a network interface, checks its link and saves the choice. on_enter()
 * loads the list; run_link_check() posts LinkChecked, whose handler saves an interface with a
 * working link; and InterfaceSaved ends the sequence. The flags loading, checking and saving allow
 * one request of each kind at a time, and the handlers clear them whatever the outcome.
 */
#include "tolvi/src/framework/hit.h"
#include "tolvi/src/os_setup/steps.h"

namespace tovak::tolvi::os_setup::network_iface {
namespace {

// A failed request is reported like a link that is down, with the reason as the error, so the
// handler has one message to deal with.
LinkChecked check_link(const Task& task, const std::string& name) {
  auto reply = task.api.post<NetworkInterfaceLinkCheckResponse>(
      task, "/api/system/api/v1/network-interfaces/link-check", json::Value{{"interface", name}});
  if (!reply) return {name, false, user_message(reply.error())};
  return {name, reply->ok, reply->error};
}

void save_interface(HandlerContext& ctx, NetworkIfaceState& state) {
  state.saving = true;
  // The name is copied when the task starts and comes back with the reply, since the selection may
  // change meanwhile.
  ctx.spawn([name = state.selected_name()](const Task& task) {
    auto reply = task.api.patch_os_config_section(task, "network", {{"interface", name}});
    task.post(InterfaceSaved{name, failure_message(reply)});
  });
}

void move_selection(NetworkIfaceState& state, bool forward) {
  state.interfaces.step(forward);
  // The result belonged to the interface selected before.
  state.forget_link_check();
}

// A reply can take seconds, in which the operator may have moved on.
bool still_chosen(const OsSetupState& state, std::string_view name) {
  return state.current_step == OsSetupStep::kNetwork && state.network_iface.selected_name() == name;
}

}  // namespace

void on_enter(HandlerContext& ctx, NetworkIfaceState& state) {
  // The exchange runs only for an empty list, and sets the flag while testing it. A list already
  // loaded is kept, and after a failure the next entry tries again.
  if (!state.interfaces.items.empty() || std::exchange(state.loading, true)) return;
  state.error.reset();
  ctx.request<InterfacesLoaded, InterfacesFailed>([](const Task& task) {
    return task.api.get<NetworkInterfacesResponse>(task, "/api/system/api/v1/network-interfaces");
  });
}

void run_link_check(HandlerContext& ctx, NetworkIfaceState& state) {
  if (!state.interfaces.current() || state.checking || state.saving) return;
  // False only after a check that failed, not before the first one. Asking again thus saves the
  // interface in spite of its link.
  if (state.link_ok == false) return save_interface(ctx, state);
  state.checking = true;
  state.forget_link_check();
  ctx.spawn(
      [name = state.selected_name()](const Task& task) { task.post(check_link(task, name)); });
}

bool handle_key(NetworkIfaceState& state, term::Key key) {
  const bool down = key.is(term::KeyCode::kDown) || key.is('j');
  if (!down && !key.is(term::KeyCode::kUp) && !key.is('k')) return false;
  move_selection(state, down);
  return true;
}

bool handle_mouse(HandlerContext& ctx, NetworkIfaceState& state, const term::Mouse& mouse) {
  if (auto forward = scrolls_forward(mouse); forward && hits(mouse, state.drawn.list_area)) {
    move_selection(state, *forward);
    return true;
  }
  // The offset turns a visible row into an item: scrolled by 3, the second visible row is item 4,
  // counted from 0.
  auto index = clicked_index(mouse, state.drawn.row_areas, state.drawn.scroll_offset);
  if (index && state.interfaces.select(*index)) {
    state.forget_link_check();
    run_link_check(ctx, state);
  }
  return index.has_value();
}

void handle_message(NetworkIfaceState& state, InterfacesLoaded message) {
  state.loading = false;
  state.interfaces = {std::move(message.reply.interfaces)};
  state.error.reset();
}

void handle_message(NetworkIfaceState& state, InterfacesFailed message) {
  state.loading = false;
  state.error = std::move(message.error);
}

void handle_message(HandlerContext& ctx, OsSetupState& state, LinkChecked message) {
  NetworkIfaceState& step = state.network_iface;
  // Cleared before the test for a late reply. Otherwise a reply for an interface no longer chosen
  // would block all further checks.
  step.checking = false;
  if (!still_chosen(state, message.interface)) return;
  step.link_ok = message.ok;
  step.error = std::move(message.error);
  if (message.ok) save_interface(ctx, step);
}

bool handle_message(OsSetupState& state, InterfaceSaved message) {
  NetworkIfaceState& step = state.network_iface;
  step.saving = false;
  if (message.error) {
    step.error = std::move(message.error);
    return false;
  }
  // The test and the lease say nothing about another interface.
  if (std::exchange(step.saved, message.interface) != message.interface) {
    state.ipv4.clear_test_state();
    state.ipv4.dhcp_info.reset();
  }
  // True means that the interface is saved and the operator is still on it. A late reply is
  // recorded but returns false.
  return still_chosen(state, message.interface);
}

}  // namespace tovak::tolvi::os_setup::network_iface
