// The rules behind the form that says how the appliance reaches the cloud.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovak::tolvi {

// Whether the host of "host", "host:port" or "[host]:port" is an IP address, and so no SNI.
bool address_is_ip(std::string_view address);
bool is_valid_sni_value(std::string_view name);
// "host:port".
bool is_valid_upstream_addr(std::string_view address);

// Only under this base domain does the operator choose between production and development.
bool is_development_domain(std::string_view base_domain);
std::string services_domain_for(std::string_view base_domain, bool development);

struct RouterEndpoint {
  std::string address;
  std::string sni;
};
RouterEndpoint router_values(std::string_view base_domain, bool development);

// Each in the order of the form's options.
enum class ServicesAccess : uint8_t { kCloud, kAirgapped };
enum class UpstreamKind : uint8_t { kCloudRouter, kGateway };
enum class NetworkAccess : uint8_t { kDirect, kCustomProxy };
enum class RouterTarget : uint8_t { kProduction, kDevelopment };

struct ConnectivityChoices {
  ServicesAccess services = ServicesAccess::kCloud;
  UpstreamKind upstream = UpstreamKind::kCloudRouter;
  NetworkAccess network_access = NetworkAccess::kDirect;
  RouterTarget router_target = RouterTarget::kDevelopment;
  std::optional<std::string> gateway_address;

  bool operator==(const ConnectivityChoices&) const = default;
};

// The answers that lead to the mode and upstream which korvend has stored.
ConnectivityChoices derive_choices(std::string_view mode, std::string_view upstream,
                                   std::string_view base_domain);

}  // namespace tovak::tolvi
