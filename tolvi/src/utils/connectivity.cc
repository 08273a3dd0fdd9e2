#include "tolvi/src/utils/connectivity.h"

#include <algorithm>

#include "base/text/text.h"
#include "core/pkg/buildsettings/settings.h"
#include "tolvi/src/utils/network.h"

namespace tovak::tolvi {
namespace {

using buildsettings::kDefaultBaseDomain;
using buildsettings::kDevelopmentDomain;

std::string_view host_of(std::string_view address) {
  if (address.starts_with('[')) return address.substr(1, address.find(']') - 1);
  size_t colon = address.rfind(':');
  return colon == 0 ? address : address.substr(0, colon);
}

bool is_alphanumeric(char c) { return text::IsLetter(c) || text::IsDigit(c); }

RouterEndpoint router_of(std::string_view domain) {
  return {fmt::format("tcp.{}:443", domain), fmt::format("tcp.{}", domain)};
}

}  // namespace

bool address_is_ip(std::string_view address) {
  std::string_view host = host_of(text::TrimSpace(address));
  auto pieces = text::Split(host, ".");
  auto is_octet = [](std::string_view piece) { return parse_unsigned<uint8_t>(piece).has_value(); };
  return (pieces.size() == 4 && std::ranges::all_of(pieces, is_octet)) || host.contains(':');
}

bool is_valid_sni_value(std::string_view name) {
  return !name.empty() && is_alphanumeric(name.front()) && is_alphanumeric(name.back()) &&
         std::ranges::all_of(name,
                             [](char c) { return is_alphanumeric(c) || c == '-' || c == '.'; });
}

bool is_valid_upstream_addr(std::string_view address) {
  auto halves = text::Cut(address, ":");
  return halves && !halves->first.empty() && parse_unsigned<uint16_t>(halves->second) > 0;
}

bool is_development_domain(std::string_view base_domain) {
  return base_domain == kDevelopmentDomain;
}

std::string services_domain_for(std::string_view base_domain, bool development) {
  if (is_development_domain(base_domain) && !development) return kDefaultBaseDomain;
  return std::string(base_domain);
}

RouterEndpoint router_values(std::string_view base_domain, bool development) {
  return router_of(services_domain_for(base_domain, development));
}

ConnectivityChoices derive_choices(std::string_view mode, std::string_view upstream,
                                   std::string_view base_domain) {
  if (mode == "airgapped")
    return {.services = ServicesAccess::kAirgapped, .upstream = UpstreamKind::kGateway};
  if (mode == "upstream_qg") return {.upstream = UpstreamKind::kGateway};

  auto dials = [&](std::string_view domain) { return upstream == router_of(domain).address; };
  ConnectivityChoices choices;
  if (dials(kDefaultBaseDomain)) choices.router_target = RouterTarget::kProduction;
  if (mode != "custom_proxy") return choices;

  choices.network_access = NetworkAccess::kCustomProxy;
  if (!dials(kDefaultBaseDomain) && !dials(kDevelopmentDomain) && !dials(base_domain)) {
    choices.upstream = UpstreamKind::kGateway;
    choices.gateway_address = upstream;
  }
  return choices;
}

}  // namespace tovak::tolvi
