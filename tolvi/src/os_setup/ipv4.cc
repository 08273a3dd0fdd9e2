/*
 * Runs the IPv4 step: the choice between DHCP and static, the static fields, and the connectivity
 * test for either mode. A test runs in a spawned task that works on copies and reports by
 * messages, DhcpAcquired for a lease and ConnectivityChecked at the end. Each message carries the
 * run it was started under, and handle_message() drops it if the state's run has moved on. Changes
 * to the form call clear_test_state(), so that an old result does not vouch for new input.
 */
#include "tolvi/src/framework/focus.h"
#include "tolvi/src/framework/hit.h"
#include "tolvi/src/os_setup/apply.h"
#include "tolvi/src/os_setup/steps.h"
#include "tolvi/src/utils/network.h"

namespace tovak::tolvi::os_setup::ipv4 {
namespace {

// A check that is absent from the reply counts as failed. A failed one shows its own error if it
// has one, and a passed one its "message" detail, but only if that is a JSON string.
ConnectivityCheckItem build_item(const OsConnectivityChecks& checks, const std::string& name,
                                 std::string ok_text, std::string failure_text) {
  const auto found = checks.find(name);
  if (found == checks.end()) return {failure_text, false};
  const OsConnectivityCheckEntry& entry = found->second;
  if (!entry.ok) return {entry.error.value_or(failure_text), false};
  const auto message = entry.details.find("message");
  if (message == entry.details.end()) return {ok_text, true};
  return {json::AsString(message->second).value_or(ok_text), true};
}

Result<OsConnectivityChecks> test_dhcp(const Task& task, uint64_t run) {
  auto lease =
      TRY(task.api.post<DhcpAcquireResponse>(task, "/api/system/api/v1/network/dhcp-acquire"));
  // DHCP mode has no proxy field, so a proxy left by an earlier static test is reset before the
  // check.
  TRY(task.api.patch_os_config_section(task, "proxy", json::ToValue(OsProxyConfig{})));
  auto checks = TRY(task.api.check_os_connectivity(task, {.tovak_services = false}));
  // Posted ahead of the message that ends the test. If the check request itself fails, the lease
  // is not reported at all.
  task.post(DhcpAcquired{run, std::move(lease)});
  return checks;
}

Result<OsConnectivityChecks> test_static(const Task& task, const NetworkSettings& settings) {
  TRY(task.api.patch_os_config_section(task, "network", json::ToValue(settings.network)));
  TRY(task.api.patch_os_config_section(task, "dns", {{"servers", settings.dns.servers}}));
  TRY(task.api.patch_os_config_section(task, "proxy", json::ToValue(settings.proxy)));
  // The patched sections are applied before the check, so that it tests the new settings.
  TRY(task.api.apply_os_config(task));
  return task.api.check_os_connectivity(task, {.tovak_services = false});
}

// Sets either the error or the checklist. A check that ran and found the gateway down is no error
// here, but a checklist with a failed item.
ConnectivityChecked outcome_of(uint64_t run, const Result<OsConnectivityChecks>& checks) {
  if (!checks) return {.run = run, .error = user_message(checks.error())};
  return {.run = run, .checklist = build_checklist(*checks)};
}

void run_dhcp_flow(HandlerContext& ctx, Ipv4State& state) {
  state.clear_test_state();
  state.busy = true;
  // The run is read after clear_test_state(), so that the task carries the one that its messages
  // will be compared with.
  state.dhcp_task = ctx.spawn(
      [run = state.run](const Task& task) { task.post(outcome_of(run, test_dhcp(task, run))); });
}

void apply_static_and_test(HandlerContext& ctx, Ipv4State& state, std::string interface) {
  state.clear_test_state();
  auto settings = build_static_settings(state, std::move(interface));
  // Holds the complaint about the form, or clears the last one. After a complaint busy stays
  // false, so the operator can correct the form and try again.
  state.error = failure_message(settings);
  if (!settings) return;
  state.busy = true;
  ctx.spawn([run = state.run, settings = *std::move(settings)](const Task& task) {
    task.post(outcome_of(run, test_static(task, settings)));
  });
}

// With DHCP this starts the test at once. With static it moves from field to field and starts the
// test only on the proxy, the last one, and only if the form is ready for it.
void activate(HandlerContext& ctx, Ipv4State& state, std::string interface) {
  if (!state.is_static()) {
    if (!state.busy) run_dhcp_flow(ctx, state);
  } else if (state.focus != Ipv4Focus::kProxy) {
    state.advance_focus();
  } else if (!state.busy && state.can_apply_static()) {
    apply_static_and_test(ctx, state, std::move(interface));
  }
}

void tab(Ipv4State& state, bool forward) {
  using Stop = RadioTabStop<Ipv4Focus>;
  const size_t mode = state.mode.selected;
  // The radio options are stops of their own, next to the fields. While the mode has the focus,
  // the current stop is the selected option.
  const Stop current = state.focus == Ipv4Focus::kMode ? Stop(RadioGroup{mode}) : state.focus;
  const auto stops = radio_tab_stops(state.mode.items.size(), mode, state.focus_order());
  std::visit(Overloaded{
                 [&](Ipv4Focus field) { state.focus = field; },
                 [&](RadioGroup option) {
                   state.mode.select(option.index);
                   state.focus = Ipv4Focus::kMode;
                   // Landing on another option switches the mode, which makes the last test void.
                   // Moving between fields does not.
                   if (option.index != mode) state.clear_test_state();
                 },
             },
             radio_tab_step(stops, current, forward).value_or(current));
}

}  // namespace

ConnectivityChecklist build_checklist(const OsConnectivityChecks& checks) {
  return {build_item(checks, "link", "Interface link is up", "Interface link check failed"),
          build_item(checks, "gateway", "Gateway is reachable", "Gateway check failed")};
}

bool handle_key(HandlerContext& ctx, OsSetupState& state, term::Key key) {
  Ipv4State& form = state.ipv4;
  // Null while the mode has the focus; the key then goes to the radio group.
  TextInput* input = form.input(form.focus);
  switch (const KeyOutcome outcome = input ? input->handle_key(key) : form.mode.handle_key(key)) {
    case KeyOutcome::kIgnored:
      break;
    case KeyOutcome::kHandled:
      form.clear_test_state();
      break;
    case KeyOutcome::kActivate:
      // After a passed test the key is left to the caller instead of starting the test again.
      if (form.test_passed()) return false;
      activate(ctx, form, state.network_iface.selected_name());
      break;
    case KeyOutcome::kFocusNext:
    case KeyOutcome::kFocusPrev:
      tab(form, outcome == KeyOutcome::kFocusNext);
      break;
    case KeyOutcome::kCancel:
      if (!input) return false;
      form.clear_test_state();
      // Relies on the values of Ipv4Focus following the order of the form, with the mode just
      // before the first field.
      form.focus = Ipv4Focus(std::to_underlying(form.focus) - 1);
      break;
  }
  return true;
}

bool handle_mouse(HandlerContext& ctx, Ipv4State& state, const term::Mouse& mouse) {
  const term::Mouse on_page = state.drawn.viewport.to_page(mouse);
  const auto card = clicked_index(on_page, state.drawn.mode_card_areas);
  // A click outside both cards is ignored, so the input areas count only inside the static card. A
  // click on that card beside its fields focuses the first one.
  if (!card) return false;
  state.mode.select(*card);
  if (state.is_static()) {
    state.focus = Ipv4State::kInputs[clicked_index(on_page, state.drawn.input_areas).value_or(0)];
    state.clear_test_state();
  } else {
    state.focus = Ipv4Focus::kMode;
    // Choosing DHCP by mouse starts a new test without a further key.
    run_dhcp_flow(ctx, state);
  }
  return true;
}

void paste(Ipv4State& state, std::string_view text) {
  TextInput* input = state.input(state.focus);
  // Text pasted while the mode has the focus is dropped.
  if (input && input->insert_str(text)) state.clear_test_state();
}

void handle_message(Ipv4State& state, DhcpAcquired message) {
  if (message.run != state.run) return;
  // The lease also fills the static fields, so that a switch to static starts from working values.
  // An empty gateway or DNS list leaves what was typed there.
  const DhcpAcquireResponse& lease = state.dhcp_info.emplace(std::move(message.lease));
  const auto [address, mask] = parse_cidr_for_display(lease.ip);
  state.address.set_text(address);
  state.subnet_mask.set_text(mask);
  if (!lease.gateway.empty()) state.gateway.set_text(lease.gateway);
  if (!lease.dns.empty()) state.dns.set_text(lease.dns.front());
}

void handle_message(Ipv4State& state, ConnectivityChecked message) {
  // Must come before busy is cleared, as a late reply would otherwise end the wait for a newer
  // test.
  if (message.run != state.run) return;
  state.busy = false;
  state.checklist = std::move(message.checklist);
  state.error = std::move(message.error);
}

}  // namespace tovak::tolvi::os_setup::ipv4
