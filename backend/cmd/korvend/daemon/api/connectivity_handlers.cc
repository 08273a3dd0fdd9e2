// Changing the way to the cloud after the setup. korvend and its tunnel take a new way at once, the
// main component with restart-all.

#include "backend/cmd/korvend/daemon/api/handlers.h"
#include "backend/cmd/korvend/daemon/api/parameters.h"
#include "backend/cmd/korvend/daemon/installation.h"
#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/airgap/airgap.h"
#include "backend/pkg/setup/outbound/connectivity.h"
#include "backend/pkg/setup/outbound/proxy_url.h"
#include "backend/pkg/setup/outbound/tenant.h"
#include "backend/pkg/setup/probe/probe.h"

namespace tovak::daemon {
namespace {

using setup::OutboundConnectivity;

constexpr std::string_view kConnectivityParameters[] = {"UPSTREAM",
                                                        "UPSTREAM_SNI",
                                                        "USE_EDGE_PROXY",
                                                        "PROXY_ADDR",
                                                        "PROXY_AUTH_TOKEN",
                                                        "PROXY_CREDENTIALS",
                                                        "PROXY_SNI",
                                                        "HTTP_PROXY",
                                                        "HTTPS_PROXY",
                                                        "EDGE_PROXY_MODE",
                                                        "ENABLE_UPSTREAM_VIA_PROXY"};

constexpr ErrorKind kErrUnsupportedMode{"Unsupported connectivity mode"};

struct SaveConnectivityRequest {
  std::string mode;
  std::string proxy_url;
  std::string qg_address;
  std::string qg_tenant_type;
  std::string upstream;
  std::string upstream_sni;

  static constexpr auto kFields =
      json::Fields(json::Field("mode", &SaveConnectivityRequest::mode),
                   json::Field("proxyUrl", &SaveConnectivityRequest::proxy_url),
                   json::Field("qgAddress", &SaveConnectivityRequest::qg_address),
                   json::Field("qgTenantType", &SaveConnectivityRequest::qg_tenant_type),
                   json::Field("upstream", &SaveConnectivityRequest::upstream),
                   json::Field("upstreamSni", &SaveConnectivityRequest::upstream_sni));
};

struct SaveConnectivityResponse {
  bool success = false;
  std::string message;
  std::string error;
  bool requires_restart = false;
  std::vector<PendingChange> changed_params;

  static constexpr auto kFields = json::Fields(
      json::Field("success", &SaveConnectivityResponse::success),
      json::Field("message", &SaveConnectivityResponse::message).OmitEmpty(),
      json::Field("error", &SaveConnectivityResponse::error).OmitEmpty(),
      json::Field("requires_restart", &SaveConnectivityResponse::requires_restart),
      json::Field("changed_params", &SaveConnectivityResponse::changed_params).NullIfEmpty());
};

void respondConnectivityError(ResponseWriter& reply, int status, std::string error) {
  reply.Json(status, SaveConnectivityResponse{.error = std::move(error)});
}

// A record that is yet to be tested.
struct Candidate {
  OutboundConnectivity record;
  setup::TestRoute route;
  bool fixed_upstream = false;  // The gateway is the upstream.
};

// The request names no other tenant, so a gateway is always taken for this appliance's tenant's.
Result<Candidate> throughGateway(db::Database& db, const SaveConnectivityRequest& posted) {
  if (posted.qg_address.empty()) return Fail("QG address is required for upstream QG mode");
  const std::string tenant = TRY(setup::ConfiguredTenantDomain(db), "Tenant domain is not known");
  auto record = setup::BuildOutboundConnectivityUpstreamQG(tenant, posted.qg_address);
  record.qg_tenant_type = posted.qg_tenant_type;
  return Candidate{record, setup::GatewayTestRoute(tenant, posted.qg_address), true};
}

Result<Candidate> airgapped(db::Database& db, const SaveConnectivityRequest& posted,
                            const Result<OutboundConnectivity>& stored) {
  if (!stored || stored->qg_address.empty()) {
    return Fail("A Top Level Quillon Gateway has no upstream to configure");
  }
  if (posted.qg_address.empty()) return Fail("QG address is required");
  TRY(setup::ValidateAirgapRoute(posted.qg_address, posted.proxy_url));
  const std::string tenant = setup::ConfiguredTenantDomain(db).value_or("");
  return Candidate{.record = setup::BuildOutboundConnectivityAirgapped(tenant, posted.qg_address,
                                                                       posted.proxy_url),
                   .fixed_upstream = true};
}

Result<Candidate> buildCandidate(Daemon& daemon, const SaveConnectivityRequest& posted,
                                 const Result<OutboundConnectivity>& stored) {
  const bool wants_airgap = posted.mode == setup::kOutboundAirgapped;
  if (stored && (stored->mode == setup::kOutboundAirgapped) != wants_airgap) {
    return Fail("The airgapped/cloud choice is made during setup and cannot be changed afterwards");
  }
  if (wants_airgap) return airgapped(daemon.db(), posted, stored);
  if (posted.mode == setup::kOutboundUpstreamQG) return throughGateway(daemon.db(), posted);
  if (posted.mode.empty() || posted.mode == setup::kOutboundDirect) {
    return Candidate{.record = setup::BuildOutboundConnectivityDirect(daemon.GetBaseDomain())};
  }
  if (posted.mode != setup::kOutboundCustomProxy) return Fail(kErrUnsupportedMode);
  if (posted.proxy_url.empty()) return Fail("Proxy URL is required for custom proxy mode");
  return Candidate{.record = setup::BuildOutboundConnectivityCustomProxy(posted.proxy_url,
                                                                         daemon.GetBaseDomain()),
                   .route = {.proxy_url = posted.proxy_url}};
}

setup::Verdict test(const Context& ctx, Daemon& daemon, const SaveConnectivityRequest& posted,
                    const Candidate& candidate) {
  if (posted.mode == setup::kOutboundAirgapped) {
    return daemon.installer().TestAirgappedRoute(
        ctx, {.gateway_address = posted.qg_address, .proxy_url = posted.proxy_url});
  }
  const std::string& domain = candidate.record.services_domain;
  return daemon.installer().TestConnectivityPublic(
      ctx, candidate.route, domain.empty() ? daemon.GetBaseDomain() : domain);
}

// The log can be read without a login.
std::string loggable(const std::string& name, const json::Value& value) {
  if (name == "PROXY_CREDENTIALS" || name == "PROXY_AUTH_TOKEN") return kMask;
  return setup::DisplayProxyURL(json::ToText(value));
}

// The connectivity parameters whose values no longer fit the stored record.
Result<setup::Values> staleBindings(Daemon& daemon) {
  const auto config = daemon.db().GetInstalledConfig().value_or(std::nullopt);
  if (!config || config->component.empty()) {
    return Fail("Cannot update bindings: no component installed");
  }
  setup::Service& installer = daemon.installer();
  const auto schema = TRY(InstalledSchema(daemon.ctx(), installer, config->component),
                          "Cannot update bindings: schema load failed");
  const auto bindings = schema.ExtractBindingsFromParameters();
  setup::Values stale;
  if (bindings.empty()) return stale;

  auto concerned = [&](const std::string& name) {
    return std::ranges::count(kConnectivityParameters, name) > 0 && !stale.contains(name);
  };
  auto note = [&](std::string_view how, const std::string& name, const json::Value& value) {
    const json::Value before = ValueOf(config->parameters, name);
    if (valuesEqual(before, value)) return;
    stale[name] = value;
    launcherlog::Info("[Operations API] Connectivity binding {}: {} = {} (was {})", how, name,
                      loggable(name, value), loggable(name, before));
  };

  const auto evaluated = TRY(installer.NewDefaultEvaluator().EvaluateAllBindings(bindings),
                             "Binding evaluation failed");
  for (const auto& [name, value] : evaluated) {
    if (concerned(name)) note("changed", name, value);
  }
  for (const setup::Parameter& parameter : schema.parameters) {
    if (!concerned(parameter.name)) continue;
    const auto resolved = installer.ResolveRuntimeParameterValue(
        parameter, config->mode, ValueOf(config->parameters, parameter.name));
    if (!resolved) {
      launcherlog::Warn("[Operations API] Failed to resolve connectivity binding for {}: {}",
                        parameter.name, resolved.error());
    } else if (*resolved) {
      note("resolved", parameter.name, **resolved);
    }
  }
  return stale;
}

std::vector<PendingChange> updateConnectivityBindings(Daemon& daemon) {
  const auto stale = staleBindings(daemon);
  if (!stale) launcherlog::Warn("[Operations API] {}", stale.error());
  if (!stale || stale->empty()) return {};
  if (auto stored = daemon.db().UpdateInstalledConfigParameters(*stale); !stored) {
    launcherlog::Error("[Operations API] Failed to update connectivity bindings in DB: {}",
                       stored.error());
  }
  return {UpstreamConnectivityChange()};
}

Result<std::vector<PendingChange>> adopt(Daemon& daemon, OutboundConnectivity record) {
  std::lock_guard lock(daemon.settings_mutex());
  record.verified = true;
  TRY(setup::SaveOutboundConnectivity(daemon.db(), record));
  auto changes = updateConnectivityBindings(daemon);

  daemon.remote_access().restartTunnel();
  launcherlog::Info("[Operations API] Tunnel restarted with new connectivity settings (mode={})",
                    record.mode);
  if (supervisor::Supervisor* supervisor = daemon.GetSupervisor()) {
    supervisor->events().EmitSemanticEvent(supervisor::EventSeverity::kInfo, kLauncherComponent,
                                           "Upstream connectivity changed", "mode=" + record.mode);
  }
  return changes;
}

}  // namespace

void handleGetOperationsConnectivity(Daemon& daemon, Request& request, ResponseWriter& reply) {
  launcherlog::Debug("[Operations API] GET /api/operations/connectivity");
  const auto record = setup::GetOutboundConnectivity(request.ctx, daemon.db());
  // One that ended while it waited for the store is not answered: the server says why it ended.
  if (!record && request.ctx.Done()) return;
  if (!record) {
    launcherlog::Error("[Operations API] Failed to get outbound connectivity: {}", record.error());
    return reply.Error(500, "Failed to get connectivity settings");
  }
  reply.Json(200, {{"mode", record->mode},
                   {"upstream", record->upstream},
                   {"upstream_sni", record->upstream_sni},
                   {"proxy_url_display", record->GetDisplayProxyURL()},
                   {"qg_address", record->qg_address},
                   {"qg_tenant_type", record->qg_tenant_type},
                   {"verified", record->verified},
                   {"base_domain", daemon.GetBaseDomain()}});
}

void handleSaveOperationsConnectivity(Daemon& daemon, Request& request, ResponseWriter& reply) {
  launcherlog::Debug("[Operations API] POST /api/operations/connectivity");
  auto posted = request.ReadJson<SaveConnectivityRequest>();
  if (!posted) return reply.Error(400, "Invalid request body");
  if (daemon.GetBaseDomain().empty()) return reply.Error(500, "Base domain not configured");
  auto unmasked = setup::UnmaskProxyURL(request.ctx, daemon.db(), posted->proxy_url);
  if (!unmasked) return;
  posted->proxy_url = *std::move(unmasked);

  const auto stored = setup::GetOutboundConnectivity(request.ctx, daemon.db());
  if (!stored && request.ctx.Done()) return;
  auto candidate = buildCandidate(daemon, *posted, stored);
  if (!candidate && candidate.error().Is(kErrUnsupportedMode)) {
    return reply.Error(400, fmt::format("{}: {}", candidate.error(), posted->mode));
  }
  if (!candidate) return respondConnectivityError(reply, 400, candidate.error().message());
  if (stored) candidate->record.services_domain = stored->services_domain;

  const auto overridden = setup::ApplyConnectivityOverrides(
      candidate->record, candidate->fixed_upstream ? "" : posted->upstream, posted->upstream_sni);
  if (!overridden) return respondConnectivityError(reply, 200, overridden.error().message());
  const setup::Verdict verdict = test(request.ctx, daemon, *posted, *candidate);
  // A test that the end of its request cut short found nothing: the server says why it ended.
  if (!verdict.ok && request.ctx.Done()) return;
  if (!verdict.ok) return respondConnectivityError(reply, 200, verdict.message);

  const auto changes = adopt(daemon, candidate->record);
  if (!changes) {
    launcherlog::Error("[Operations API] Failed to save connectivity: {}", changes.error());
    return reply.Error(500, "Failed to save connectivity settings");
  }
  reply.Json(200, SaveConnectivityResponse{.success = true,
                                           .message = verdict.message,
                                           .requires_restart = !changes->empty(),
                                           .changed_params = *changes});
}

}  // namespace tovak::daemon
