/*
 * Turns keys and clicks on the connectivity step into answers, moves the focus from question to
 * question and starts the network calls. The spawned and queued tasks don't touch the wizard: they
 * post messages, and the handle_message overloads apply them. A changed answer goes through
 * on_answer_changed, which drops the test result and what was built on it, while advance_flow
 * confirms an answer and picks the next question or starts the test. A passed test with an
 * upstream leads to the tenant check, whose messages record the tenant and start loading the
 * components.
 */
#include "tolvi/src/wizard/network/step.h"

#include "tolvi/src/framework/focus.h"
#include "tolvi/src/framework/hit.h"
#include "tolvi/src/wizard/component/step.h"

namespace tovak::tolvi::wizard::network {
namespace {

using enum NetworkFocus;
using term::Key;
using term::KeyCode;

// What korvend hands out in place of a stored proxy password.
constexpr std::string_view kMaskedPassword = ":****@";

// Replies can arrive after the user has moved to another step, so handlers use this to ignore
// results that no longer matter.
bool shown(const Wizard& wizard) {
  return wizard.current_step == WizardStep::kOutboundConnectivity;
}

void test_connectivity(Wizard& wizard) {
  ConnectivityState& state = wizard.connectivity;
  // Callers needn't check first: with incomplete answers the call does nothing, which lets a click
  // handler call it straight after recording an answer.
  if (!state.can_test()) return;
  state.test_error.reset();
  // The request is built now and captured by value, so edits made while the test runs don't change
  // what is being tested.
  state.testing.start(wizard.ctx.spawn([body = state.test_request()](const Task& task) {
    auto reply = task.api.post<json::Value>(task, "/api/connectivity/test", body);
    if (!reply) return task.post(ConnectivityTested{.error = report(task, reply.error())});
    task.post(ConnectivityTested{.success = json::AsBool(json::Member(*reply, "success")) == true,
                                 .message = json::AsString(json::Member(*reply, "message")),
                                 .error = json::AsString(json::Member(*reply, "error"))});
  }));
}

// A failed lookup posts nothing. Otherwise the tenant is posted before the second request, so
// handling it doesn't wait for the remote access status, and an unavailable tenant is still
// reported because its domain is recorded too.
void check_tenant(const Task& task) {
  auto tenant = task.api.check_tenant(task);
  if (!tenant) return;
  task.post(TenantChecked{tenant->available, tenant->tenant_domain});
  if (!tenant->available) return;
  if (auto access = task.api.get_remote_access_status(task)) {
    task.post(RemoteAccessStatusLoaded{access->status, access->launcher_id, tenant->tenant_domain});
  }
}

void trigger_remote_access_reset(Wizard& wizard) {
  RemoteAccessState& state = wizard.remote_access;
  // Without the check on resetting, pressing F8 twice would send two resets.
  if (!state.registered() || state.resetting) return;
  state.reset_error.reset();
  state.resetting.start(wizard.queue.then([](const Task& task) {
    auto reply = task.api.post<RemoteAccessActionResponse>(task, "/api/remote-access/reset");
    // A missing reply and a refused reset travel as the same message, so the handler has a single
    // failure path.
    task.post(reply ? RemoteAccessResetDone{reply->success, reply->error}
                    : RemoteAccessResetDone{.error = failure_message(reply)});
  }));
}

// The component list was loaded on the strength of the earlier test, so it is emptied along with
// the component, validation and configuration fields that were chosen from it.
void invalidate_connectivity_and_downstream(Wizard& wizard) {
  using enum WizardStateField;
  wizard.connectivity.invalidate();
  wizard.component.components_loading.end();
  wizard.component.components.items.clear();
  wizard.reset_wizard_fields({kComponent, kValidations, kConfig});
}

// The focused control's value has changed, which reopens the questions that depend on it.
void on_answer_changed(Wizard& wizard) {
  invalidate_connectivity_and_downstream(wizard);
  ConnectivityState& state = wizard.connectivity;
  // The focus names the question that changed, so a caller must move it there first, as answer()
  // does. Text inputs, the services target and the tenant type fall to the default: they drop the
  // test result but reopen no question.
  switch (state.focus) {
    case kServicesAccessChoice:
      state.services_chosen = true;
      // Switching between cloud and airgapped changes which upstream question is asked, so both
      // upstream answers and the network answer have to be given again.
      state.upstream_chosen = state.airgap_upstream_chosen = state.network_access_chosen = false;
      break;
    case kUpstreamChoice:
      state.upstream_chosen = true;
      state.router_confirmed = state.router_target_chosen = state.network_access_chosen = false;
      break;
    case kAirgapUpstreamChoice:
      state.airgap_upstream_chosen = true;
      state.network_access_chosen = false;
      break;
    case kRouterTargetChoice:
      state.router_target_chosen = true;
      break;
    case kNetworkAccessChoice:
      state.network_access_chosen = true;
      break;
    default:
      break;
  }
}

// Confirms the focused control and moves on. An invalid input keeps the focus.
void advance_flow(Wizard& wizard) {
  ConnectivityState& state = wizard.connectivity;
  // This is a reference: assigning to it in the cases below moves the focus itself.
  NetworkFocus& focus = state.focus;
  switch (focus) {
    case kServicesAccessChoice:
      state.services_chosen = true;
      focus = state.services_target_visible() ? kServicesTargetChoice : state.upstream_question();
      break;
    case kServicesTargetChoice:
      focus = kUpstreamChoice;
      break;
    case kUpstreamChoice:
      state.upstream_chosen = true;
      // A gateway leads to its tenant question and a router with a visible target choice to that
      // choice. A router without one has nothing left to ask, so it goes to network access and
      // counts as confirmed at once.
      focus = state.gateway_chosen()       ? kTenantTypeChoice
              : state.router_env_visible() ? kRouterTargetChoice
                                           : kNetworkAccessChoice;
      if (focus == kNetworkAccessChoice) state.router_confirmed = true;
      break;
    case kRouterTargetChoice:
      state.router_target_chosen = true;
      focus = kNetworkAccessChoice;
      break;
    case kTenantTypeChoice:
      if (state.tenant_type.is(TenantType::kSame)) focus = kGatewayAddress;
      break;
    case kAirgapUpstreamChoice:
      state.airgap_upstream_chosen = true;
      // The first component of an environment has no upstream and no network question, so its
      // answers are complete here.
      if (state.top_level()) return test_connectivity(wizard);
      focus = kGatewayAddress;
      break;
    case kGatewayAddress:
    case kGatewaySni:
      // For an IP address the first Enter goes on to the server name without checking anything;
      // address and name are checked together when Enter is pressed there. With "qg:443" the name
      // field isn't visible, so the address is checked right away.
      if (focus == kGatewayAddress && state.qg_sni_visible()) {
        focus = kGatewaySni;
      } else if (state.qg_address_valid() && state.qg_sni_valid_if_needed()) {
        focus = kNetworkAccessChoice;
      }
      break;
    case kNetworkAccessChoice:
      state.network_access_chosen = true;
      // Without a proxy this is the last question, so confirming it starts the test. With one, the
      // URL is asked for first and Enter there starts it.
      if (!state.uses_proxy()) return test_connectivity(wizard);
      focus = kProxyUrl;
      break;
    case kProxyUrl:
      return test_connectivity(wizard);
  }
}

// The focus is always on exactly one of these two.
TextInput* active_input(Wizard& wizard) {
  ConnectivityState& state = wizard.connectivity;
  switch (state.focus) {
    case kGatewayAddress:
      return &state.qg_address_input;
    case kGatewaySni:
      return &state.qg_sni_input;
    case kProxyUrl:
      return &state.proxy_url_input;
    default:
      return nullptr;
  }
}

// Returns null while a text input has the focus; active_input covers those values. A new focus
// value must be added to one of the two.
Choice* active_choice(ConnectivityState& state) {
  switch (state.focus) {
    case kServicesAccessChoice:
      return &state.services_access;
    case kServicesTargetChoice:
      return &state.services_target;
    case kUpstreamChoice:
      return &state.upstream;
    case kRouterTargetChoice:
      return &state.router_target;
    case kTenantTypeChoice:
      return &state.tenant_type;
    case kAirgapUpstreamChoice:
      return &state.airgap_upstream;
    case kNetworkAccessChoice:
      return &state.network_access;
    default:
      return nullptr;
  }
}

bool apply_key(Wizard& wizard, Key key) {
  ConnectivityState& state = wizard.connectivity;
  Choice* choice = active_choice(state);
  // Handled before the focused control sees the key, so it works while a text input is being
  // edited.
  if (key.is(KeyCode::kF8)) {
    trigger_remote_access_reset(wizard);
    return true;
  }
  // Delete goes back without dropping answers or the test result. In a text input there is no
  // choice, so the key reaches the input and edits the text.
  if (key.is(KeyCode::kDelete) && choice && state.focus != kUpstreamChoice) {
    state.focus =
        state.focus == kNetworkAccessChoice ? state.upstream_question() : kServicesAccessChoice;
    return true;
  }

  // With no active choice, the input is dereferenced without a check, which relies on the two
  // lookups covering the focus between them.
  switch (auto outcome = choice ? choice->handle_key(key) : active_input(wizard)->handle_key(key)) {
    case KeyOutcome::kIgnored:
      return false;
    case KeyOutcome::kHandled:
      on_answer_changed(wizard);
      return true;
    case KeyOutcome::kActivate:
      // After a passed test Enter is reported as not taken, so it neither repeats the test nor
      // moves the focus.
      if (state.verified) return false;
      advance_flow(wizard);
      return true;
    case KeyOutcome::kCancel:
      state.invalidate();
      state.regress_focus();
      return true;
    case KeyOutcome::kFocusNext:
    case KeyOutcome::kFocusPrev:
      // The outcome gives the direction. When there is no step to take, the focus stays where it
      // is.
      state.focus =
          radio_tab_step(state.focus_order(), state.focus, outcome == KeyOutcome::kFocusNext)
              .value_or(state.focus);
      return true;
  }
  // Reached only if an outcome has no returning case above, which would be undefined behavior, so
  // a new KeyOutcome needs a case of its own.
  std::unreachable();
}

// The focus is set first because both active_choice and on_answer_changed go by it. The question
// must be a choice: for a text input active_choice returns null.
void answer(Wizard& wizard, NetworkFocus question, size_t option) {
  wizard.connectivity.focus = question;
  active_choice(wizard.connectivity)->selected = option;
  on_answer_changed(wizard);
}

// A click on the answer that was given already throws nothing away.
void answer_if_new(Wizard& wizard, NetworkFocus question, size_t option, bool answered) {
  // The focus moves even if the answer stays, since the advance_flow that may follow starts from
  // it. A selected option isn't yet an answer: with option 0 preselected and the question still
  // open, a click on row 0 must go through answer() to close it. Once it is closed, the same click
  // keeps the test result.
  wizard.connectivity.focus = question;
  if (!answered || active_choice(wizard.connectivity)->selected != option) {
    answer(wizard, question, option);
  }
}

// Clicking a services card starts the questions over, even on the card already selected: the
// router flags and the typed gateway and proxy values go too. It ends in advance_flow, which needs
// the focus that answer() has left on the services question.
void answer_services_access(Wizard& wizard, size_t option) {
  ConnectivityState& state = wizard.connectivity;
  answer(wizard, kServicesAccessChoice, option);
  state.router_target_chosen = state.router_confirmed = false;
  for (TextInput* input : {&state.qg_address_input, &state.qg_sni_input, &state.proxy_url_input}) {
    input->set_text("");
  }
  advance_flow(wizard);
}

bool click_focus(ConnectivityState& state, const term::Mouse& mouse) {
  const NetworkHitMap& areas = state.hit_map;
  // Clicking a summary or an input only moves the focus; answers and the test result stay.
  for (const auto& [area, control] : {std::pair{areas.services_summary_area, kServicesAccessChoice},
                                      {areas.upstream_summary_area, state.upstream_question()},
                                      {areas.proxy_url_area, kProxyUrl},
                                      {areas.qg_address_area, kGatewayAddress},
                                      {areas.qg_sni_area, kGatewaySni}}) {
    if (!clicked(mouse, area)) continue;
    state.focus = control;
    return true;
  }
  return false;
}

// What lies inside a card is tested before the card.
bool click_option(Wizard& wizard, const term::Mouse& mouse) {
  const ConnectivityState& state = wizard.connectivity;
  const NetworkHitMap& areas = state.hit_map;
  std::optional<size_t> option;
  // Keeps the index of the option that was hit, which both the branches below and the return value
  // use.
  const auto hit = [&](const std::vector<term::Rect>& options) {
    option = clicked_index(mouse, options);
    return option.has_value();
  };

  // A target option lies inside a services card, so a click on it hits services_rows too. Tested
  // the other way round, picking a target would count as a new services answer and clear the
  // inputs.
  if (hit(areas.services_target_options)) {
    answer(wizard, kServicesTargetChoice, *option);
  } else if (hit(areas.services_rows)) {
    answer_services_access(wizard, *option);
  } else if (hit(areas.router_target_options)) {
    answer(wizard, kRouterTargetChoice, *option);
  } else if (hit(areas.tenant_type_options)) {
    answer(wizard, kTenantTypeChoice, *option);
    // Has no effect until the gateway address and whatever else the test needs are filled in.
    test_connectivity(wizard);
  } else if (hit(areas.upstream_rows)) {
    answer_if_new(wizard, kUpstreamChoice, *option, state.upstream_chosen);
    advance_flow(wizard);
  } else if (hit(areas.airgap_rows)) {
    answer(wizard, kAirgapUpstreamChoice, *option);
    advance_flow(wizard);
  } else if (hit(areas.network_rows)) {
    answer_if_new(wizard, kNetworkAccessChoice, *option, state.network_access_chosen);
    test_connectivity(wizard);
  }
  return option.has_value();
}

bool apply_click(Wizard& wizard, const term::Mouse& mouse) {
  ConnectivityState& state = wizard.connectivity;
  // The reset button is drawn straight onto the screen, so it is compared with the raw mouse
  // position. The other areas are recorded in page coordinates and need the conversion below.
  if (clicked(mouse, state.hit_map.reset_button)) {
    trigger_remote_access_reset(wizard);
    return true;
  }
  const term::Mouse on_page = state.hit_map.viewport.to_page(mouse);
  // Inputs lie inside option cards, so they come first. Otherwise a click into the proxy URL would
  // be taken as an answer to the network question.
  return click_focus(state, on_page) || click_option(wizard, on_page);
}

void on_enter(Wizard& wizard) { wizard.connectivity.enforce_focus_invariant(); }

// Wraps a handler so that a change that hides the focused control also moves the focus to a
// visible one. The handler is a template argument, which makes the result a plain function that
// can be stored in kStep.
template <auto apply, typename Event>
bool keeping_focus_visible(Wizard& wizard, Event event) {
  const bool taken = apply(wizard, event);
  wizard.connectivity.enforce_focus_invariant();
  return taken;
}

std::vector<term::KeyHint> key_hints(const Wizard& wizard) {
  term::KeyHint change{"↑↓", "Select option"};
  term::KeyHint confirm{"Enter", "Confirm"};
  switch (wizard.connectivity.focus) {
    case kServicesTargetChoice:
    case kRouterTargetChoice:
    case kTenantTypeChoice:
      change = {"←→", "Toggle option"};
      break;
    case kGatewayAddress:
    case kGatewaySni:
    case kProxyUrl:
      change = {"Type", "Enter value"};
      confirm = {"Enter", "Test connection"};
      break;
    default:
      break;
  }
  return {change, {"Tab/Shift+Tab", "Move focus"}, confirm, {"Esc", "Back"}};
}

}  // namespace

const Step kStep = {.on_enter = on_enter,
                    .active_input = active_input,
                    .on_edit = on_answer_changed,
                    .handle_key = keeping_focus_visible<apply_key>,
                    .handle_mouse = keeping_focus_visible<apply_click>,
                    .render = render_network_step,
                    .key_hints = key_hints};

void handle_message(Wizard& wizard, ConnectivityTested result) {
  ConnectivityState& state = wizard.connectivity;
  // Ended before the check below, so the test doesn't stay marked as running if its reply arrives
  // after the user has left the step.
  state.testing.end();
  if (!shown(wizard)) return;
  state.verified = result.success;
  state.test_message = std::move(result.message);
  if (!result.success) {
    // The failure needs some text, because the view recognizes a failed test by test_error being
    // set.
    state.test_error = result.error.value_or("Connection failed");
    return;
  }
  wizard.app.error_message.reset();
  // korvend has just replaced the settings, and with them the password that the mask stood for.
  if (!state.uses_proxy() && state.proxy_url_input.text().contains(kMaskedPassword)) {
    state.proxy_url_input.set_text("");
  }
  // A top level gateway has no upstream, so there is no tenant to ask about.
  if (!state.top_level()) state.tenant_check.start(wizard.ctx.spawn(check_tenant));
}

// Applied whichever step is shown, unlike the test result. The domain is recorded even if the
// tenant is unavailable, but components load only when it is available.
void handle_message(Wizard& wizard, const TenantChecked& tenant) {
  wizard.connectivity.set_tenant_domain(tenant.tenant_domain);
  if (tenant.available) component::load_components(wizard);
}

void handle_message(Wizard& wizard, RemoteAccessStatusLoaded registration) {
  if (!shown(wizard)) return;
  wizard.remote_access.status = registration.status;
  wizard.remote_access.launcher_id = std::move(registration.launcher_id);
  wizard.remote_access.tenant_domain = std::move(registration.tenant_domain);
}

void handle_message(Wizard& wizard, RemoteAccessResetDone result) {
  wizard.remote_access.resetting.end();
  if (result.success) {
    // Replaces the whole state, so the status, launcher id, tenant domain and any earlier error go
    // together. A failure below keeps the registration, and the reset can be tried again.
    wizard.remote_access = {};
  } else {
    wizard.remote_access.reset_error = std::move(result.error);
  }
}

}  // namespace tovak::tolvi::wizard::network
