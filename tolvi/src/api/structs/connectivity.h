// How the appliance reaches the cloud, and its registration for remote access.

#pragma once

#include <optional>
#include <string>

#include "base/json/json.h"

namespace tovak::tolvi {

struct OutboundConnectivityResponse {
  std::optional<std::string> mode;  // "direct", "custom_proxy", "upstream_qg" or "airgapped".
  std::optional<std::string> upstream;
  std::optional<std::string> upstream_sni;
  std::optional<std::string> services_domain;
  std::optional<std::string> proxy_url;  // May hold the proxy's password.
  std::optional<std::string> proxy_url_no_auth;
  std::optional<std::string> proxy_credentials;
  std::optional<std::string> qg_address;
  std::optional<std::string> qg_tenant_type;  // "same" or "different".
  bool verified = false;

  static constexpr auto kFields = json::Fields(
      json::Field("mode", &OutboundConnectivityResponse::mode),
      json::Field("upstream", &OutboundConnectivityResponse::upstream),
      json::Field("upstream_sni", &OutboundConnectivityResponse::upstream_sni),
      json::Field("services_domain", &OutboundConnectivityResponse::services_domain),
      json::Field("proxy_url", &OutboundConnectivityResponse::proxy_url),
      json::Field("proxy_url_no_auth", &OutboundConnectivityResponse::proxy_url_no_auth),
      json::Field("proxy_credentials", &OutboundConnectivityResponse::proxy_credentials),
      json::Field("qg_address", &OutboundConnectivityResponse::qg_address),
      json::Field("qg_tenant_type", &OutboundConnectivityResponse::qg_tenant_type),
      json::Field("verified", &OutboundConnectivityResponse::verified));
};

struct CheckTenantResponse {
  bool available = false;
  std::optional<std::string> tenant_domain;
  std::optional<std::string> error;

  static constexpr auto kFields =
      json::Fields(json::Field("available", &CheckTenantResponse::available),
                   json::Field("tenant_domain", &CheckTenantResponse::tenant_domain),
                   json::Field("error", &CheckTenantResponse::error));
};

enum class RemoteAccessStatus : uint8_t { kUnregistered, kPending, kRegistered, kFailed };

constexpr auto JsonNames(RemoteAccessStatus) {
  using enum RemoteAccessStatus;
  return json::Names<RemoteAccessStatus>({{kUnregistered, "unregistered"},
                                          {kPending, "pending"},
                                          {kRegistered, "registered"},
                                          {kFailed, "failed"}});
}

// The JSON reader finds this, and so also takes a status written as {"registered": null}.
inline Result<> ReadLeaf(const json::Value& value, RemoteAccessStatus& status) {
  bool tagged = value.is_object() && value.size() == 1 && value.front().is_null();
  return json::codec::ReadLeaf(tagged ? json::Value(value.begin().key()) : value, status);
}

struct RemoteAccessStatusResponse {
  RemoteAccessStatus status = RemoteAccessStatus::kUnregistered;
  std::optional<std::string> launcher_id;
  std::optional<std::string> tenant_domain;
  std::optional<std::string> error;
  bool can_enable = false;

  static constexpr auto kFields =
      json::Fields(json::Field("status", &RemoteAccessStatusResponse::status),
                   json::Field("launcher_id", &RemoteAccessStatusResponse::launcher_id),
                   json::Field("tenant_domain", &RemoteAccessStatusResponse::tenant_domain),
                   json::Field("error", &RemoteAccessStatusResponse::error),
                   json::Field("can_enable", &RemoteAccessStatusResponse::can_enable));
};

struct RemoteAccessActionResponse {
  bool success = false;
  std::optional<std::string> message;
  std::optional<std::string> error;

  static constexpr auto kFields =
      json::Fields(json::Field("success", &RemoteAccessActionResponse::success),
                   json::Field("message", &RemoteAccessActionResponse::message),
                   json::Field("error", &RemoteAccessActionResponse::error));
};

}  // namespace tovak::tolvi
