#include "backend/pkg/setup/outbound/connectivity.h"

#include "backend/pkg/setup/outbound/gateway.h"
#include "backend/pkg/setup/outbound/proxy_url.h"
#include "base/net/address.h"
#include "base/text/regex.h"
#include "base/text/text.h"
#include "core/pkg/buildsettings/settings.h"

namespace tovak::setup {
namespace {

constexpr char kConnectivityKey[] = "outbound_connectivity";

void setProxy(OutboundConnectivity& record, std::string_view proxy_url) {
  record.proxy_url = proxy_url;
  record.proxy_url_no_auth = stripCredentials(proxy_url);
  record.proxy_credentials = extractCredentials(proxy_url);
}

void setGateway(OutboundConnectivity& record, std::string_view tenant, std::string_view address) {
  record.upstream = record.qg_address = address;
  record.upstream_sni = fmt::format("tcp.{}", text::TrimPrefix(tenant, "*."));
}

}  // namespace

std::string OutboundConnectivity::GetDisplayProxyURL() const { return DisplayProxyURL(proxy_url); }

OutboundConnectivity BuildOutboundConnectivityDirect(std::string_view base_domain) {
  return {.mode = kOutboundDirect,
          .upstream = fmt::format("tcp.{}:443", base_domain),
          .upstream_sni = fmt::format("tcp.{}", base_domain)};
}

OutboundConnectivity BuildOutboundConnectivityCustomProxy(std::string_view proxy_url,
                                                          std::string_view base_domain) {
  OutboundConnectivity record = BuildOutboundConnectivityDirect(base_domain);
  record.mode = kOutboundCustomProxy;
  setProxy(record, proxy_url);
  return record;
}

OutboundConnectivity BuildOutboundConnectivityUpstreamQG(std::string_view tenant,
                                                         std::string_view gateway_address) {
  // The credentials drop their argument's first label, which must not be one of the tenant's.
  const std::string wildcard = fmt::format("*.{}", text::TrimPrefix(tenant, "*."));
  const std::string credentials = BasicAuthUsername(wildcard) + ":" + BasicAuthPassword(wildcard);
  OutboundConnectivity record{
      .mode = kOutboundUpstreamQG,
      .proxy_url = fmt::format("https://{}@{}", credentials, gateway_address),
      .proxy_url_no_auth = fmt::format("https://{}", gateway_address),
      .proxy_credentials = credentials};
  setGateway(record, tenant, gateway_address);
  return record;
}

OutboundConnectivity BuildOutboundConnectivityAirgapped(std::string_view tenant,
                                                        std::string_view gateway_address,
                                                        std::string_view proxy_url) {
  OutboundConnectivity record{.mode = kOutboundAirgapped};
  if (gateway_address.empty()) return record;
  record.qg_tenant_type = "same";
  setGateway(record, tenant, gateway_address);
  setProxy(record, proxy_url);
  return record;
}

Result<void> ValidateUpstream(std::string_view upstream) {
  auto parts = net::SplitHostPort(upstream);
  if (!parts) {
    return Fail("upstream must be in host:port form (e.g. tcp.{}:443)",
                buildsettings::kDefaultBaseDomain);
  }
  if (parts->host.empty()) return Fail("upstream host cannot be empty");
  if (text::ToInt<uint16_t>(parts->port).value_or(0) == 0) {
    return Fail("upstream port must be a number between 1 and 65535");
  }
  return {};
}

Result<void> ValidateUpstreamSNI(std::string_view sni) {
  static const text::Regex kHostName("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$");
  if (sni.empty()) return Fail("SNI cannot be empty");
  if (sni.contains(':') || sni.contains('/')) {
    return Fail("SNI must be a bare domain name without a port or scheme");
  }
  if (!kHostName.Matches(sni)) return Fail("SNI must be a valid domain or host name");
  return {};
}

Result<void> ApplyConnectivityOverrides(OutboundConnectivity& record, std::string_view upstream,
                                        std::string_view sni) {
  if (!upstream.empty()) {
    TRY(ValidateUpstream(upstream));
    record.upstream = upstream;
  }
  if (!sni.empty()) {
    TRY(ValidateUpstreamSNI(sni));
    record.upstream_sni = sni;
  }
  return {};
}

Result<OutboundConnectivity> GetOutboundConnectivity(db::Database& db) {
  return GetOutboundConnectivity(Context(), db);
}

Result<OutboundConnectivity> GetOutboundConnectivity(const Context& ctx, db::Database& db) {
  std::string stored;
  TRY(db.GetDB().Hold(ctx, [&]() -> Result<void> {
    stored = db.GetStateValue(kConnectivityKey).value_or("");
    return {};
  }));
  if (stored.empty()) return OutboundConnectivity{.mode = kOutboundDirect};
  return TRY(json::Read<OutboundConnectivity>(stored),
             "failed to parse outbound connectivity settings");
}

Result<void> SaveOutboundConnectivity(db::Database& db, const OutboundConnectivity& record) {
  TRY(db.SetStateValue(kConnectivityKey, json::Write(record)));
  (void)db.LogAudit("save_outbound_connectivity", "launcher", "", "",
                    fmt::format("mode={},verified={}", record.mode, record.verified), "wizard");
  return {};
}

bool IsAirgapped(db::Database& db) {
  auto record = GetOutboundConnectivity(db);
  return record && record->mode == kOutboundAirgapped;
}

std::string ServicesBaseDomain(db::Database& db, std::string base_domain) {
  auto record = GetOutboundConnectivity(db);
  return record && !record->services_domain.empty() ? record->services_domain : base_domain;
}

}  // namespace tovak::setup
