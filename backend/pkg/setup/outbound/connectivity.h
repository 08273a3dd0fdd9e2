// How this appliance reaches the cloud. There is one stored record; a writer builds it for its
// mode, applies the operator's overrides and saves it whole.

#pragma once

#include <string>
#include <string_view>

#include "backend/pkg/db/db.h"
#include "base/json/json.h"

namespace tovak::setup {

// A text, because a stored record may hold a mode that this build does not know.
using OutboundConnectivityMode = std::string;
inline constexpr char kOutboundDirect[] = "direct";
inline constexpr char kOutboundCustomProxy[] = "custom_proxy";
inline constexpr char kOutboundUpstreamQG[] = "upstream_qg";  // Behind a gateway of the tenant.
inline constexpr char kOutboundAirgapped[] = "airgapped";

struct OutboundConnectivity {
  OutboundConnectivityMode mode;
  std::string upstream;  // The tunnel's endpoint, as "host:port".
  std::string upstream_sni;
  std::string proxy_url;  // With its password.
  std::string proxy_url_no_auth;
  std::string proxy_credentials;  // "user:password", or the user alone.
  std::string qg_address;
  std::string qg_tenant_type;  // "same" or "different"; only shown back.
  std::string services_domain;
  bool verified = false;

  // `proxy_url` with "****" for its password.
  std::string GetDisplayProxyURL() const;

  static constexpr auto kFields = json::Fields(
      json::Field("mode", &OutboundConnectivity::mode),
      json::Field("upstream", &OutboundConnectivity::upstream),
      json::Field("upstream_sni", &OutboundConnectivity::upstream_sni),
      json::Field("proxy_url", &OutboundConnectivity::proxy_url),
      json::Field("proxy_url_no_auth", &OutboundConnectivity::proxy_url_no_auth),
      json::Field("proxy_credentials", &OutboundConnectivity::proxy_credentials),
      json::Field("qg_address", &OutboundConnectivity::qg_address),
      json::Field("qg_tenant_type", &OutboundConnectivity::qg_tenant_type),
      json::Field("services_domain", &OutboundConnectivity::services_domain).OmitEmpty(),
      json::Field("verified", &OutboundConnectivity::verified));
};

// A tenant may be given with or without its leading "*.".
OutboundConnectivity BuildOutboundConnectivityDirect(std::string_view base_domain);
OutboundConnectivity BuildOutboundConnectivityCustomProxy(std::string_view proxy_url,
                                                          std::string_view base_domain);
OutboundConnectivity BuildOutboundConnectivityUpstreamQG(std::string_view tenant,
                                                         std::string_view gateway_address);
// Without a gateway the record has its mode and nothing else.
OutboundConnectivity BuildOutboundConnectivityAirgapped(std::string_view tenant,
                                                        std::string_view gateway_address,
                                                        std::string_view proxy_url);

// Their errors are meant for the operator.
Result<void> ValidateUpstream(std::string_view upstream);
Result<void> ValidateUpstreamSNI(std::string_view sni);
// An empty text overrides nothing.
Result<void> ApplyConnectivityOverrides(OutboundConnectivity& record, std::string_view upstream,
                                        std::string_view sni);

// With nothing stored the mode is "direct". Fails only on a record that does not parse, or when
// `ctx` ends while it waits for the store.
Result<OutboundConnectivity> GetOutboundConnectivity(const Context& ctx, db::Database& db);
Result<OutboundConnectivity> GetOutboundConnectivity(db::Database& db);
Result<void> SaveOutboundConnectivity(db::Database& db, const OutboundConnectivity& record);

bool IsAirgapped(db::Database& db);
// The domain of the package service: the record's own, else `base_domain`.
std::string ServicesBaseDomain(db::Database& db, std::string base_domain);

}  // namespace tovak::setup
