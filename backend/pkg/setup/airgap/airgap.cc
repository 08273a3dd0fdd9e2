/*
 * Looks packages up by probing the update service with a short time-out, then posting the real
 * request, and turns to the seeds when either step fails. Each request gets a client of its own,
 * built from the base options, the route and the registration certificate. The status joins the
 * same probe with the verified seeds, and the route test turns that status into a verdict for the
 * operator. Replies pass through one decoder, which gives failed calls, bad statuses and
 * unreadable bodies their own error texts.
 */
#include "backend/pkg/setup/airgap/airgap.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/outbound/connectivity.h"
#include "backend/pkg/setup/outbound/proxy_url.h"
#include "backend/pkg/setup/outbound/tenant.h"
#include "base/net/socket.h"
#include "base/text/text.h"

namespace tovak::setup {
namespace {

using launcherlog::Debug;
using launcherlog::Info;
using launcherlog::Warn;

// Bounds how long a lookup waits on a silent service before it falls back to the seeds.
constexpr Duration kProbeTimeout = 2s;
constexpr Duration kGatewayDialTimeout = 5s;
constexpr Duration kCallTimeout = 30s;

// For the log.
std::string describe(const AirgapRoute& route) {
  // A proxy URL can carry a password, which must not reach the log.
  return fmt::format("via QG {}, proxy {}", text::Quote(route.gateway_address),
                     text::Quote(maskPassword(route.proxy_url)));
}

auto dialAtGateway(const std::string& url, const std::string& gateway) {
  const std::string host = net::Url::Parse(url).value_or(net::Url()).host;
  return [host, gateway](const std::string& address) {
    if (address != host && address != host + ":443" && address != host + ":80") return address;
    Debug("[Airgap] Dialing {} via QG {}", address, gateway);
    return gateway;
  };
}

// Only status 200 counts as success; even another 2xx becomes an error that quotes the body.
template <typename T>
Result<T> decode(Result<http::Response> outcome) {
  auto response = TRY(std::move(outcome), "failed to call local update service");
  if (response.status != 200) {
    return Fail("local update service returned {}: {}", response.status, ReadErrorBody(response));
  }
  const std::string body =
      TRY(response.body.ReadAll(http::Body::kLargeReplyLimit), "failed to decode response");
  return TRY(json::ReadFirst<T>(body), "failed to decode response");
}

// The service is named first when both sources exist. Seeds alone still pass: with the service
// down and seeds "ovix 2", the verdict is ok and the message speaks of bootstrap mode.
Verdict judge(const AirgappedStatus& status) {
  const std::string seeds = text::Join(status.seed_components, ", ");
  if (status.update_service_up) {
    std::string message = "Local update service reachable at " + status.services_url;
    if (!seeds.empty()) message += fmt::format(" (seed bundles also available: {})", seeds);
    return {true, message};
  }
  if (!seeds.empty()) {
    return {true,
            "Bootstrap mode: no update service reachable yet; seed bundles available for " + seeds};
  }
  return {false,
          "No local update service reachable and no seed bundles found. Place component bundles in "
          "the seed directory or bring up the environment's update service."};
}

}  // namespace

AirgapRoute savedAirgapRoute(db::Database& db) {
  const auto record = GetOutboundConnectivity(db);
  // Without a record the route is empty too, which means neither gateway nor proxy.
  if (!record || record->mode != kOutboundAirgapped) return {};
  return {record->qg_address, record->proxy_url};
}

http::ClientOptions Airgap::transport(Duration timeout, const std::string& url,
                                      const AirgapRoute& route) const {
  http::ClientOptions options = base_;
  options.timeout = timeout;
  // These two limits hold even when `timeout` is 0, so a call without an overall limit still gives
  // up on a host that does not connect or answer.
  options.dial_timeout = 10s;
  options.header_timeout = 30s;
  // A callback, so the certificate is read from the database when the client asks for it. It holds
  // a reference: the database must outlive the options and every client made from them.
  options.tls.certificate = [&db = db_] { return updateServiceClientCertificate(db); };
  if (ParseProxyURL(route.proxy_url)) {
    Debug("[Airgap] Using web proxy {}", maskPassword(route.proxy_url));
    options.proxy = http::FixedProxy(route.proxy_url);
  } else if (route.proxy_url.empty() && !route.gateway_address.empty()) {
    options.dial_address = dialAtGateway(url, route.gateway_address);
  }
  return options;
}

http::Client Airgap::airgapHTTPClient(Duration timeout, const std::string& url,
                                      const AirgapRoute& route) const {
  return http::Client(transport(timeout, url, route));
}

Result<http::Response> Airgap::Post(const Context& ctx, const std::string& url,
                                    const json::Value& body) const {
  return airgapHTTPClient(kCallTimeout, url, savedAirgapRoute(db_))
      .Do(ctx, http::JsonRequest("POST", url, body));
}

bool Airgap::tenantAnswersVia(const Context& ctx, const std::string& tenant,
                              const AirgapRoute& route) const {
  const std::string url = LoginURL(tenant);
  // The transport is built for the login URL, because the gateway stands in for just the host of
  // the URL given to it.
  const auto status = AskLoginHost(ctx, tenant, transport(kProbeTimeout, url, route));
  if (!status) {
    Debug("[Airgap] Tenant probe to {} failed ({}): {}", url, describe(route), status.error());
  }
  // Which status came back does not matter here, just that there was one.
  return status.has_value();
}

std::optional<std::string> Airgap::probeLocalUpdateServiceVia(const Context& ctx,
                                                              const AirgapRoute& route) const {
  const auto url = UpdateServiceURL(db_);
  if (!url) {
    Debug("[Airgap] Cannot derive update service URL: {}", url.error());
    return std::nullopt;
  }
  // The service would turn a stranger away in the handshake, which looks like being down.
  if (!hasRegistrationCertificate(db_)) {
    const std::string tenant = ConfiguredTenantDomain(db_).value_or("");
    const bool up = tenantAnswersVia(ctx, tenant, route);
    Debug("[Airgap] Not registered yet; tenant {} reachable={} implies update service availability",
          tenant, up);
    // The URL rests on inference in this case: the service itself has not been asked.
    return up ? std::optional(*url) : std::nullopt;
  }

  // The probe ignores the content of the reply, so the component need not exist in the catalog.
  const PackageMetadataRequest question{.component = "ovix", .arch = kDefaultArch};
  const auto response = airgapHTTPClient(kProbeTimeout, *url, route)
                            .Do(ctx, http::JsonRequest("POST", *url + kMetadataPath, question));
  if (!response) {
    Debug("[Airgap] Local update service {} not reachable ({}): {}", *url, describe(route),
          response.error());
    return std::nullopt;
  }
  Info("[Airgap] Local update service {} responded with status {}", *url, response->status);
  // A 403 or 404 still shows a service at work; from 500 on it counts as down.
  return response->status < 500 ? std::optional(*url) : std::nullopt;
}

std::optional<std::string> Airgap::probeLocalUpdateService(const Context& ctx) {
  return probeLocalUpdateServiceVia(ctx, savedAirgapRoute(db_));
}

Result<PackageMetadataResponse> Airgap::getPackageMetadataAirgapped(
    const Context& ctx, const PackageMetadataRequest& request) {
  // The registration is checked before the probe because, without a certificate, the probe can
  // report the service as up on the tenant's word, and the request after it would be refused.
  if (const auto url =
          hasRegistrationCertificate(db_) ? probeLocalUpdateService(ctx) : std::nullopt) {
    auto metadata = fetchMetadataFrom(ctx, *url, request);
    if (metadata) return metadata;
    // The service's error ends in the log; the caller gets the outcome of the seed lookup instead.
    Warn("[Airgap] Local update service lookup failed, falling back to seeds: {}",
         metadata.error());
  }
  return seeds_.resolveSeedMetadata(ctx, request);
}

Result<PackageMetadataResponse> Airgap::fetchMetadataFrom(
    const Context& ctx, const std::string& service_url,
    const PackageMetadataRequest& request) const {
  auto metadata = TRY(decode<PackageMetadataResponse>(
      Post(ctx, service_url + kMetadataPath, json::ToValue(request))));
  // The key comes from the reply, not the request, whose version may be empty to ask for the
  // newest.
  const auto path = cache_.CheckPackageCache(
      ctx, {metadata.component, metadata.version, metadata.architecture, metadata.sha256});
  // Overwrites whatever the service sent in these fields, since only the local cache can tell what
  // this appliance holds.
  metadata.cached = path.has_value();
  metadata.cache_path = path.value_or("");
  return metadata;
}

// Unlike the metadata lookup, this returns the service's error and does not try the seeds.
Result<DownloadURLResponse> Airgap::fetchDownloadURLFrom(const Context& ctx,
                                                         const std::string& service_url,
                                                         const PackageMetadataRequest& request) {
  return decode<DownloadURLResponse>(
      Post(ctx, service_url + kMainDownloadURLPath, json::ToValue(request)));
}

Result<DownloadURLResponse> Airgap::fetchSubDownloadURLFrom(
    const Context& ctx, const std::string& service_url,
    const SubComponentDownloadRequest& request) {
  return decode<DownloadURLResponse>(
      Post(ctx, service_url + kSubDownloadURLPath, json::ToValue(request)));
}

void Airgap::fillSeedStatus(AirgappedStatus& status) {
  const auto seeds = seeds_.loadVerifiedSeeds();
  // A failed scan leaves the list empty, so in the status it looks the same as having no seeds;
  // the log tells them apart.
  if (!seeds) return Warn("[Airgap] Seed scan failed: {}", seeds.error());
  for (const seedarchive::Seed& seed : *seeds) {
    // Keeps the first seed of a component, which relies on the seeds arriving newest first: ovix 2
    // followed by ovix 1 gives the one entry "ovix 2".
    if (status.seed_component_set.insert(seed.manifest.component).second) {
      status.seed_components.push_back(seed.manifest.component + " " + seed.manifest.version);
    }
  }
}

AirgappedStatus Airgap::getAirgappedStatusSeedsOnly() {
  AirgappedStatus status{.services_url = UpdateServiceURL(db_).value_or("")};
  fillSeedStatus(status);
  return status;
}

AirgappedStatus Airgap::getAirgappedStatusVia(const Context& ctx, const AirgapRoute& route) {
  AirgappedStatus status = getAirgappedStatusSeedsOnly();
  status.update_service_up = probeLocalUpdateServiceVia(ctx, route).has_value();
  return status;
}

AirgappedStatus Airgap::GetAirgappedStatus(const Context& ctx) {
  return getAirgappedStatusVia(ctx, savedAirgapRoute(db_));
}

Verdict Airgap::TestAirgappedRoute(const Context& ctx, const AirgapRoute& route) {
  const std::string& gateway = route.gateway_address;
  std::string preamble;
  if (!gateway.empty() && route.proxy_url.empty()) {
    // Connecting is the whole test; nothing is sent, and the socket's scope ends with this
    // statement. A gateway that cannot be reached fails the route at once, even if seeds could
    // supply the packages.
    if (auto socket = net::DialTcp(ctx, gateway, {.timeout = kGatewayDialTimeout}); !socket) {
      Info("[Connectivity Test] Airgapped: QG {} not reachable: {}", gateway, socket.error());
      return {false,
              fmt::format("Quillon Gateway {} is not reachable: {}", gateway, socket.error())};
    }
    preamble = fmt::format("Quillon Gateway {} reachable. ", gateway);
  }
  Verdict verdict =
      judge(gateway.empty() ? getAirgappedStatusSeedsOnly() : getAirgappedStatusVia(ctx, route));
  // Tells the operator that the gateway answered even when the verdict is a failure, which then
  // points to what lies behind it.
  verdict.message.insert(0, preamble);
  Info("[Connectivity Test] Airgapped: success={}, {}", verdict.ok, verdict.message);
  return verdict;
}

}  // namespace tovak::setup
