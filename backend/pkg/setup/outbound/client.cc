#include "backend/pkg/setup/outbound/client.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/outbound/connectivity.h"
#include "backend/pkg/setup/outbound/gateway.h"
#include "backend/pkg/setup/outbound/proxy_url.h"
#include "backend/pkg/setup/outbound/tenant.h"
#include "base/net/address.h"

namespace tovak::setup {
namespace {

Result<ProxyDecision> viaProxy(std::string_view url, AddressOverrides overrides = {}) {
  return ProxyDecision{TRY(ParseProxyURL(url), "invalid proxy URL"), std::move(overrides)};
}

AddressOverrides webPortsAt(const std::string& host, const std::string& gateway) {
  return {{host + ":443", gateway}, {host + ":80", gateway}};
}

Result<ProxyDecision> viaGatewayProxy(const std::string& gateway, const std::string& tenant) {
  return viaProxy(GenerateProxyURL(tenant, "*." + tenant, /*secure=*/true),
                  webPortsAt(LimitedProxyHost(tenant), gateway));
}

// In an air gap the tenant's names need not resolve: the gateway answers for all of them.
ProxyDecision dialledAtGateway(const std::string& gateway, db::Database& db) {
  auto service = net::Url::Parse(UpdateServiceURL(db).value_or(""));
  if (!service || service->host.empty()) return {};
  AddressOverrides overrides = webPortsAt(service->host, gateway);
  if (service->host.contains(':')) overrides[service->host] = gateway;
  overrides.merge(webPortsAt("*." + trimPrefixBeforeDot(service->Hostname()), gateway));
  return {.overrides = std::move(overrides)};
}

Result<std::optional<net::Url>> chooseProxy(db::Database& db, const net::Url& target) {
  auto [proxy, overrides] = TRY(outboundProxyConfig(db));
  if (!proxy) return http::ProxyFromEnvironment(target);
  if (auto gateway = overrides.find(proxy->host); gateway != overrides.end()) {
    launcherlog::Info("[HTTP Client] Connecting to {} via upstream QG {} (proxy {})", target.host,
                      gateway->second, proxy->host);
  } else {
    launcherlog::Info("[HTTP Client] Connecting to {} via web proxy {}", target.host,
                      maskPassword(proxy->ToString()));
  }
  return proxy;
}

std::string chooseAddress(db::Database& db, const std::string& address) {
  auto decision = outboundProxyConfig(db).value_or(ProxyDecision());
  auto other = lookupOutboundAddr(decision.overrides, address);
  if (other) launcherlog::Debug("[HTTP Client] Resolving {} to {}", address, *other);
  return other.value_or(address);
}

}  // namespace

Result<ProxyDecision> outboundProxyConfig(db::Database& db) {
  auto record = GetOutboundConnectivity(db);
  if (!record) {
    launcherlog::Debug("[HTTP Client] No connectivity settings found, using direct connection");
    return ProxyDecision();
  }
  const bool airgapped = record->mode == kOutboundAirgapped;
  if ((airgapped || record->mode == kOutboundCustomProxy) && !record->proxy_url.empty()) {
    return viaProxy(record->proxy_url);
  }
  if (record->qg_address.empty()) return ProxyDecision();
  if (airgapped) return dialledAtGateway(record->qg_address, db);
  if (auto tenant = ConfiguredTenantDomain(db); tenant && record->mode == kOutboundUpstreamQG) {
    return viaGatewayProxy(record->qg_address, *tenant);
  }
  return ProxyDecision();
}

std::optional<std::string> lookupOutboundAddr(const AddressOverrides& overrides,
                                              const std::string& address) {
  if (auto exact = overrides.find(address); exact != overrides.end()) return exact->second;
  if (!net::SplitHostPort(address)) return std::nullopt;
  for (const auto& [pattern, target] : overrides) {
    if (pattern.starts_with("*.") && address.ends_with(pattern.substr(1))) return target;
  }
  return std::nullopt;
}

http::ClientOptions NewOutboundTransport(db::Database& db) {
  return {
      .dial_timeout = 10s,
      .handshake_timeout = 10s,
      .header_timeout = 30s,
      .keep_alive = 30s,
      .proxy = [&db](const net::Url& target) { return chooseProxy(db, target); },
      .dial_address = [&db](const std::string& address) { return chooseAddress(db, address); },
      .tls = {.certificate = [&db] { return updateServiceClientCertificate(db); }},
  };
}

http::Client OutboundHTTPClient(db::Database& db, Duration timeout) {
  http::ClientOptions options = NewOutboundTransport(db);
  options.timeout = timeout;
  return http::Client(std::move(options));
}

}  // namespace tovak::setup
