#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/outbound/connectivity.h"
#include "backend/pkg/setup/outbound/proxy_url.h"
#include "backend/pkg/setup/outbound/tenant.h"
#include "backend/pkg/setup/routes.h"
#include "base/text/text.h"

namespace tovak::setup {
namespace {

using http::Request;
using http::ResponseWriter;
using launcherlog::Debug;

struct TestConnectivityRequest {
  std::string mode;
  std::string proxy_type;  // The mode, as some clients send it.
  std::string proxy_url;
  std::string qg_tenant;
  std::string qg_address;
  std::string qg_tenant_type;
  std::string upstream;
  std::string upstream_sni;
  std::string services_domain;

  static constexpr auto kFields =
      json::Fields(json::Field("mode", &TestConnectivityRequest::mode),
                   json::Field("proxyType", &TestConnectivityRequest::proxy_type),
                   json::Field("proxyUrl", &TestConnectivityRequest::proxy_url),
                   json::Field("qgTenant", &TestConnectivityRequest::qg_tenant),
                   json::Field("qgAddress", &TestConnectivityRequest::qg_address),
                   json::Field("qgTenantType", &TestConnectivityRequest::qg_tenant_type),
                   json::Field("upstream", &TestConnectivityRequest::upstream),
                   json::Field("upstreamSni", &TestConnectivityRequest::upstream_sni),
                   json::Field("servicesDomain", &TestConnectivityRequest::services_domain));
};

struct TestConnectivityResponse {
  bool success = false;
  std::string message;
  std::string error;

  static constexpr auto kFields =
      json::Fields(json::Field("success", &TestConnectivityResponse::success),
                   json::Field("message", &TestConnectivityResponse::message).OmitEmpty(),
                   json::Field("error", &TestConnectivityResponse::error).OmitEmpty());
};

// The one refusal that is answered in plain text.
constexpr ErrorKind kErrUnsupportedMode{"unsupported mode"};

// The record to save if the route passes.
struct Proposal {
  OutboundConnectivity record;
  TestRoute route;
};

std::string settleMode(const TestConnectivityRequest& posted) {
  const std::string& mode = posted.mode.empty() ? posted.proxy_type : posted.mode;
  if (mode == "custom") return kOutboundCustomProxy;
  if (mode == "upstream") return kOutboundUpstreamQG;
  return mode;
}

Result<Proposal> proposeGateway(db::Database& db, const TestConnectivityRequest& posted) {
  if (posted.qg_address.empty()) return Fail("QG address is required for upstream_qg mode");
  const std::string tenant = TRY(ConfiguredTenantDomain(db));
  Proposal proposal{BuildOutboundConnectivityUpstreamQG(
                        posted.qg_tenant.empty() ? tenant : posted.qg_tenant, posted.qg_address),
                    GatewayTestRoute(tenant, posted.qg_address)};
  proposal.record.qg_tenant_type = posted.qg_tenant_type;
  Debug("[Connectivity Test] Testing upstream QG: {}", maskPassword(proposal.route.proxy_url));
  return proposal;
}

Result<Proposal> propose(Service& service, const TestConnectivityRequest& posted) {
  const std::string base_domain = service.daemon().GetBaseDomain();
  if (posted.mode.empty() || posted.mode == kOutboundDirect) {
    Debug("[Connectivity Test] Testing direct connection");
    return Proposal{.record = BuildOutboundConnectivityDirect(base_domain)};
  }
  if (posted.mode == kOutboundCustomProxy) {
    if (posted.proxy_url.empty()) return Fail("Proxy URL is required for custom_proxy mode");
    Debug("[Connectivity Test] Testing custom proxy: {}", maskPassword(posted.proxy_url));
    return Proposal{BuildOutboundConnectivityCustomProxy(posted.proxy_url, base_domain),
                    {.proxy_url = posted.proxy_url}};
  }
  if (posted.mode == kOutboundUpstreamQG) return proposeGateway(service.db(), posted);
  return Fail(Error(kErrUnsupportedMode, "unsupported mode: " + posted.mode));
}

// `passed` stands only if the record is stored too.
Verdict save(db::Database& db, OutboundConnectivity record, Verdict passed) {
  record.verified = true;
  const auto saved = SaveOutboundConnectivity(db, record);
  if (saved) return passed;
  launcherlog::Warn("[Connectivity Test] failed to save {}: {}",
                    record.mode == kOutboundAirgapped ? "airgapped settings" : "settings",
                    saved.error());
  return {false, "Failed to save connectivity settings"};
}

// Both tests fail when the settings are not worth trying.
Result<Verdict> testOnline(Service& service, const Context& ctx,
                           const TestConnectivityRequest& posted) {
  std::string domain = trimWhitespace(posted.services_domain);
  if (domain.empty()) {
    domain = service.daemon().GetBaseDomain();
  } else {
    TRY(ValidateUpstreamSNI(domain), "invalid services domain");
  }
  auto [record, route] = TRY(propose(service, posted));
  // A gateway is its own upstream.
  const std::string upstream = posted.mode == kOutboundUpstreamQG ? "" : posted.upstream;
  TRY(ApplyConnectivityOverrides(record, upstream, posted.upstream_sni));
  record.services_domain = domain;

  const Verdict verdict = service.TestConnectivityPublic(ctx, route, domain);
  return verdict.ok ? save(service.db(), record, verdict) : verdict;
}

Result<Verdict> handleTestAirgapped(Service& service, const Context& ctx,
                                    const TestConnectivityRequest& posted) {
  const std::string gateway = trimWhitespace(posted.qg_address);
  const std::string proxy = gateway.empty() ? "" : trimWhitespace(posted.proxy_url);
  TRY(ValidateAirgapRoute(gateway, proxy));
  const Verdict verdict = service.TestAirgappedRoute(ctx, {gateway, proxy});
  if (!verdict.ok) return verdict;

  OutboundConnectivity record = BuildOutboundConnectivityAirgapped(
      ConfiguredTenantDomain(service.db()).value_or(""), gateway, proxy);
  if (!gateway.empty()) TRY(ApplyConnectivityOverrides(record, "", posted.upstream_sni));
  return save(service.db(), record, verdict);
}

void respondError(ResponseWriter& reply, const Error& error) {
  if (error.Is(kErrUnsupportedMode)) return reply.Error(400, error.message());
  reply.Json(400, TestConnectivityResponse{.error = error.message()});
}

}  // namespace

void handleGetOutboundConnectivity(Service& service, Request& request, ResponseWriter& reply) {
  auto record = GetOutboundConnectivity(request.ctx, service.db());
  // One that ended while it waited for the store is not answered: the server says why it ended.
  if (!record && request.ctx.Done()) return;
  if (!record) return reply.Error(500, record.error().message());
  record->proxy_url = record->GetDisplayProxyURL();
  // Nothing could be stripped from a URL that does not parse.
  record->proxy_url_no_auth = DisplayProxyURL(record->proxy_url_no_auth);
  record->proxy_credentials = DisplayCredentials(record->proxy_credentials);
  reply.Json(200, *record);
}

void handleTestConnectivity(Service& service, Request& request, ResponseWriter& reply) {
  auto posted = request.ReadJson<TestConnectivityRequest>();
  if (!posted) return reply.Error(400, "invalid request body");
  posted->mode = settleMode(*posted);
  auto unmasked = UnmaskProxyURL(request.ctx, service.db(), posted->proxy_url);
  if (!unmasked) return;
  posted->proxy_url = *std::move(unmasked);
  launcherlog::Info("[Connectivity Test] Request: mode={}, proxyURL={}, qgTenant={}, qgAddress={}",
                    posted->mode, maskPassword(posted->proxy_url), posted->qg_tenant,
                    posted->qg_address);

  const auto verdict = posted->mode == kOutboundAirgapped
                           ? handleTestAirgapped(service, request.ctx, *posted)
                           : testOnline(service, request.ctx, *posted);
  // A test that the end of its request cut short found nothing: the server says why it ended.
  if (request.ctx.Done() && !(verdict && verdict->ok)) return;
  if (!verdict) return respondError(reply, verdict.error());
  TestConnectivityResponse response{.success = verdict->ok};
  (verdict->ok ? response.message : response.error) = verdict->message;
  reply.Json(200, response);
}

}  // namespace tovak::setup
