/*
 * Holds the rules of the network form: how a configuration fills it, when it differs from what was
 * loaded, what keeps it from being sent, and where the focus may go. Filling and comparing use the
 * same helpers, so a form that was just filled is not dirty. DHCP locks the address, gateway and
 * DNS fields, and the focus has to stay off them while it is on.
 */
#include "tolvi/src/operating/network/state.h"

#include "base/text/text.h"
#include "tolvi/src/framework/focus.h"
#include "tolvi/src/operating/texts.h"

namespace tovak::tolvi::operating {
namespace {

using enum NetworkFocus;

bool is_static_field(NetworkFocus field) {
  return field == kAddress || field == kGateway || field == kDns;
}

bool uses_dhcp(const OsConfig& config) { return text::EqualFold(config.network.mode, "dhcp"); }

std::string dns_text(const OsConfig& config) { return text::Join(config.dns.servers, ", "); }

std::string proxy_text(const OsConfig& config) {
  // An address stored for a disabled proxy is not shown, so the field reads as empty.
  if (!config.proxy.enabled) return "";
  return text::TrimSpace(config.proxy.http).empty() ? config.proxy.https : config.proxy.http;
}

}  // namespace

void NetworkTabState::apply_config(OsConfig config) {
  interface = text::TrimSpace(config.network.interface);
  if (interface.empty()) interface = "eth0";
  dhcp = uses_dhcp(config);
  address_input.set_text(config.network.address);
  gateway_input.set_text(config.network.gateway);
  dns_input.set_text(dns_text(config));
  proxy_input.set_text(proxy_text(config));
  // The new configuration may have locked the field that had the focus; the proxy can be edited in
  // both modes.
  if (dhcp && is_static_field(focus)) focus = kProxy;

  // Moved last, because the lines above still read it.
  loaded_config = std::move(config);
  loading = false;
  error.reset();
}

void NetworkTabState::apply_config_load_error(std::string text) {
  loading = false;
  error = std::move(text);
}

bool NetworkTabState::is_dirty() const {
  if (!loaded_config) return false;
  const auto differs = [](const TextInput& input, std::string_view loaded) {
    return input.trimmed() != text::TrimSpace(loaded);
  };
  return dhcp != uses_dhcp(*loaded_config) ||
         differs(address_input, loaded_config->network.address) ||
         differs(gateway_input, loaded_config->network.gateway) ||
         differs(dns_input, dns_text(*loaded_config)) ||
         differs(proxy_input, proxy_text(*loaded_config));
}

std::optional<std::string_view> NetworkTabState::validation_error() const {
  if (!dhcp && address_input.trimmed().empty()) {
    return "IP address is required when DHCP is disabled.";
  }
  if (!dhcp && gateway_input.trimmed().empty()) return "Gateway is required when DHCP is disabled.";
  // Asked for under DHCP as well. Parsing first means that a field with only commas counts as
  // empty.
  if (parse_csv(dns_input.text()).empty()) return "At least one DNS server is required.";
  return std::nullopt;
}

TextInput* NetworkTabState::input(NetworkFocus field) {
  // In the order of NetworkFocus, which is the index; a new enumerator needs its place here.
  TextInput* const inputs[] = {nullptr,    &address_input, &gateway_input,
                               &dns_input, &proxy_input,   nullptr};
  return inputs[std::to_underlying(field)];
}

bool NetworkTabState::editable(NetworkFocus field) const {
  return field == kProxy || (!dhcp && is_static_field(field));
}

void NetworkTabState::move_focus(bool forward) {
  // The order of the rows on the screen, which differs from that of the enum.
  std::vector order = {kDhcp, kProxy, kAddress, kGateway, kDns, kButtons};
  if (dhcp) std::erase_if(order, is_static_field);
  focus = *radio_tab_step(order, focus, forward);
}

}  // namespace tovak::tolvi::operating
