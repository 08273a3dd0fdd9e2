// What vozida reports of interfaces, addresses and reachability.

#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace tovak::tolvi {

struct NetworkInterface {
  std::string name;
  std::string mac;
  bool link_up = false;

  static constexpr auto kFields =
      json::Fields(json::Field("name", &NetworkInterface::name),
                   json::Field("mac", &NetworkInterface::mac).Defaulted(),
                   json::Field("link_up", &NetworkInterface::link_up).Defaulted());
};

struct NetworkInterfacesResponse {
  std::vector<NetworkInterface> interfaces;

  static constexpr auto kFields =
      json::Fields(json::Field("interfaces", &NetworkInterfacesResponse::interfaces).NullAsEmpty());
};

struct NetworkInterfaceLinkCheckResponse {
  bool ok = false;
  bool link_up = false;
  std::string interface;
  std::optional<std::string> error;

  static constexpr auto kFields = json::Fields(
      json::Field("ok", &NetworkInterfaceLinkCheckResponse::ok),
      json::Field("link_up", &NetworkInterfaceLinkCheckResponse::link_up).Defaulted(),
      json::Field("interface", &NetworkInterfaceLinkCheckResponse::interface).Defaulted(),
      json::Field("error", &NetworkInterfaceLinkCheckResponse::error));
};

struct DhcpAcquireResponse {
  std::string ip;  // Normally with its prefix length.
  std::string gateway;
  std::vector<std::string> dns;

  static constexpr auto kFields =
      json::Fields(json::Field("ip", &DhcpAcquireResponse::ip),
                   json::Field("gateway", &DhcpAcquireResponse::gateway).Defaulted(),
                   json::Field("dns", &DhcpAcquireResponse::dns).Defaulted());
};

struct CurrentNetworkAddressResponse {
  std::string interface;
  std::string address;  // With its prefix length; empty when there is none.

  static constexpr auto kFields =
      json::Fields(json::Field("interface", &CurrentNetworkAddressResponse::interface).Defaulted(),
                   json::Field("address", &CurrentNetworkAddressResponse::address).Defaulted());
};

struct OsConnectivityCheckRequest {
  bool tovak_services = false;  // Also probe the cloud's services.

  static constexpr auto kFields =
      json::Fields(json::Field("tovak_services", &OsConnectivityCheckRequest::tovak_services));
};

struct OsConnectivityCheckEntry {
  bool ok = false;
  std::optional<std::string> error;
  std::map<std::string, json::Value> details;  // Every other key.

  static constexpr auto kFields =
      json::Fields(json::Field("ok", &OsConnectivityCheckEntry::ok),
                   json::Field("error", &OsConnectivityCheckEntry::error),
                   json::Field("details", &OsConnectivityCheckEntry::details).CatchAll());
};

// By the check's name: "link", "gateway", "dns", "proxy", "tovak_services".
using OsConnectivityChecks = std::map<std::string, OsConnectivityCheckEntry>;

}  // namespace tovak::tolvi
