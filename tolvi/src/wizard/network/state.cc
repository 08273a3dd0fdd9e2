#include "tolvi/src/wizard/network/state.h"

#include <algorithm>

#include "base/text/text.h"

namespace tovak::tolvi::wizard {
namespace {

using enum NetworkFocus;
using enum ConnectivitySection;

std::vector<NetworkFocus> upstream_details(const ConnectivityState& state) {
  std::vector<NetworkFocus> controls;
  if (state.router_env_visible()) controls.push_back(kRouterTargetChoice);
  if (state.gateway_chosen()) controls.push_back(kTenantTypeChoice);
  if (state.gateway_chosen() || (state.airgapped() && !state.top_level())) {
    controls.push_back(kGatewayAddress);
    if (state.gateway_is_ip()) controls.push_back(kGatewaySni);
  }
  return controls;
}

void restore_gateway(ConnectivityState& state, std::string_view address,
                     const OutboundConnectivityResponse& stored) {
  if (!address.empty()) state.qg_address_input.set_text(address);
  state.qg_sni_input.set_text(address_is_ip(address) ? stored.upstream_sni.value_or("") : "");
}

void restore_network_access(ConnectivityState& state, NetworkAccess access,
                            const OutboundConnectivityResponse& stored) {
  state.network_access.select(access);
  state.network_access_chosen = true;
  if (state.uses_proxy()) state.proxy_url_input.set_text(stored.proxy_url.value_or(""));
  state.focus = kNetworkAccessChoice;
}

void restore_cloud(ConnectivityState& state, const ConnectivityChoices& choices,
                   const OutboundConnectivityResponse& stored) {
  state.upstream.select(choices.upstream);
  state.router_target.select(choices.router_target);
  state.upstream_chosen = state.router_target_chosen = state.router_confirmed = true;
  if (stored.services_domain) {
    const bool production = stored.services_domain == buildsettings::kDefaultBaseDomain;
    state.services_target.select(production ? ServicesEnv::kProduction : ServicesEnv::kDevelopment);
  }
  if (state.gateway_chosen()) {
    std::string address = stored.qg_address.value_or("");
    if (address.empty()) address = stored.upstream.value_or("");
    restore_gateway(state, choices.gateway_address.value_or(address), stored);
    state.tenant_type.select(stored.qg_tenant_type == "different" ? TenantType::kDifferent
                                                                  : TenantType::kSame);
  }
  restore_network_access(state, choices.network_access, stored);
}

void restore_airgapped(ConnectivityState& state, const OutboundConnectivityResponse& stored) {
  const auto blank = [](const auto& text) { return !text || text::TrimSpace(*text).empty(); };
  state.airgap_upstream_chosen = true;
  if (blank(stored.qg_address)) {
    state.airgap_upstream.select(AirgapUpstream::kTopLevel);
    state.network_access_chosen = false;
    state.focus = kAirgapUpstreamChoice;
    return;
  }
  state.airgap_upstream.select(AirgapUpstream::kExistingGateway);
  restore_gateway(state, *stored.qg_address, stored);
  restore_network_access(
      state, blank(stored.proxy_url) ? NetworkAccess::kDirect : NetworkAccess::kCustomProxy,
      stored);
}

}  // namespace

bool ConnectivityState::airgapped() const {
  return services_chosen && services_access.is(ServicesAccess::kAirgapped);
}

bool ConnectivityState::top_level() const {
  return airgapped() && airgap_upstream_chosen && airgap_upstream.is(AirgapUpstream::kTopLevel);
}

bool ConnectivityState::gateway_chosen() const {
  return !airgapped() && upstream_chosen && upstream.is(UpstreamKind::kGateway);
}

bool ConnectivityState::uses_proxy() const {
  return !top_level() && network_access_chosen && network_access.is(NetworkAccess::kCustomProxy);
}

bool ConnectivityState::services_target_visible() const {
  return services_chosen && !airgapped() && development_domain();
}

bool ConnectivityState::router_env_visible() const {
  return !airgapped() && upstream_chosen && !gateway_chosen() && development_domain();
}

bool ConnectivityState::qg_sni_valid_if_needed() const {
  return !gateway_is_ip() || is_valid_sni_value(qg_sni_input.trimmed());
}

bool ConnectivityState::can_test() const {
  if (!services_chosen || !(airgapped() ? airgap_upstream_chosen : upstream_chosen)) return false;
  if (top_level()) return true;
  const bool upstream_complete = airgapped() || gateway_chosen()
                                     ? qg_address_valid() && qg_sni_valid_if_needed()
                                 : development_domain() ? router_target_chosen
                                                        : router_confirmed;
  return upstream_complete && network_access_chosen &&
         !(uses_proxy() && proxy_url_input.trimmed().empty());
}

std::string ConnectivityState::effective_services_domain() const {
  return services_domain_for(services_domain, services_target.is(ServicesEnv::kDevelopment));
}

RouterEndpoint ConnectivityState::router() const {
  return router_values(services_domain, router_target.is(ServicesEnv::kDevelopment));
}

std::string ConnectivityState::effective_upstream() const {
  return airgapped() || gateway_chosen() ? qg_address_input.trimmed() : router().address;
}

std::string ConnectivityState::effective_sni() const {
  if (!airgapped() && !gateway_chosen()) return router().sni;
  return gateway_is_ip() ? qg_sni_input.trimmed() : "";
}

json::Value ConnectivityState::test_request() const {
  const std::string_view type = airgapped()        ? "airgapped"
                                : uses_proxy()     ? "custom"
                                : gateway_chosen() ? "upstream"
                                                   : "direct";
  json::Value body = {{"proxyType", type}};
  if (top_level()) return body;

  const bool via_gateway = type == "airgapped" || type == "upstream";
  body[via_gateway ? "qgAddress" : "upstream"] = effective_upstream();
  if (!via_gateway || !effective_sni().empty()) body["upstreamSni"] = effective_sni();
  if (uses_proxy()) body["proxyUrl"] = proxy_url_input.trimmed();
  if (!airgapped()) body["servicesDomain"] = effective_services_domain();
  if (type == "upstream") {
    body["qgTenantType"] = tenant_type.is(TenantType::kSame) ? "same" : "different";
  }
  return json::Sorted(std::move(body));
}

std::string ConnectivityState::services_summary() const {
  if (!services_chosen) return "Services Access: (not configured)";
  if (airgapped()) return "Services Access: Airgapped";
  return "Services Access: Tovak Cloud -> services." + effective_services_domain();
}

std::string ConnectivityState::upstream_summary() const {
  if (top_level()) return "Upstream: Top Level Quillon Gateway";
  if (airgapped()) return "Upstream: Existing Quillon Gateway -> " + effective_upstream();
  if (!upstream_chosen) return "Upstream: (not configured)";
  if (gateway_chosen()) return "Upstream: Quillon Gateway -> " + effective_upstream();
  return "Upstream: Tovak Router -> " + effective_upstream();
}

ConnectivitySection ConnectivityState::section() const {
  if (focus < kUpstreamChoice) return kServices;
  return focus < kNetworkAccessChoice ? kUpstream : kNetwork;
}

NetworkFocus ConnectivityState::upstream_question() const {
  return airgapped() ? kAirgapUpstreamChoice : kUpstreamChoice;
}

std::vector<NetworkFocus> ConnectivityState::focus_order() const {
  std::vector<NetworkFocus> order;
  const auto add = [&](NetworkFocus control, bool reachable) {
    if (reachable) order.push_back(control);
  };
  const ConnectivitySection shown = section();
  add(kServicesAccessChoice, shown == kServices || services_chosen);
  add(kServicesTargetChoice, shown == kServices && services_target_visible());
  add(upstream_question(), shown == kUpstream || upstream_chosen || airgap_upstream_chosen);
  for (NetworkFocus control : upstream_details(*this)) add(control, shown == kUpstream);
  add(kNetworkAccessChoice, !top_level() && (shown == kNetwork || network_access_chosen));
  add(kProxyUrl, shown == kNetwork && uses_proxy());
  return order;
}

void ConnectivityState::regress_focus() {
  const std::vector order = focus_order();
  const auto current = std::ranges::find(order, focus);
  if (current != order.begin()) focus = current == order.end() ? order.front() : *(current - 1);
}

void ConnectivityState::enforce_focus_invariant() {
  if (std::ranges::count(focus_order(), focus) > 0) return;
  if (section() == kServices) {
    focus = kServicesAccessChoice;
  } else {
    focus = section() == kUpstream || top_level() ? upstream_question() : kNetworkAccessChoice;
  }
}

void ConnectivityState::invalidate() {
  testing.end();
  tenant_check.end();
  verified = false;
  test_error.reset();
  test_message.reset();
}

void ConnectivityState::clear() {
  invalidate();
  *this = {.services_domain = services_domain};
}

void ConnectivityState::set_tenant_domain(const std::optional<std::string>& domain) {
  const bool known = domain && !text::TrimSpace(*domain).empty() && domain != "unknown";
  tenant_domain = known ? domain : std::nullopt;
}

void ConnectivityState::apply_proxy_settings(const OutboundConnectivityResponse& stored) {
  if (!stored.verified) return;
  const ConnectivityChoices choices =
      derive_choices(stored.mode.value_or("direct"), stored.upstream.value_or(""), services_domain);
  services_access.select(choices.services);
  services_chosen = true;
  if (airgapped()) {
    restore_airgapped(*this, stored);
  } else {
    restore_cloud(*this, choices, stored);
  }
  verified = true;
}

}  // namespace tovak::tolvi::wizard
