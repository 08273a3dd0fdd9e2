#include "backend/pkg/setup/routes.h"

#include "backend/pkg/launcherlog/launcherlog.h"

namespace tovak::setup {
namespace {

struct Route {
  std::string_view path;    // One that ends in "/" takes every longer path that no other takes.
  std::string_view method;  // Empty where the handler decides.
  RouteHandler* handler;
  bool progress = false;  // A progress stream, which counts against its browser's share.
};

// clang-format off
constexpr Route kRoutes[] = {
    {"/api/connectivity",               "GET",  handleGetOutboundConnectivity},
    {"/api/connectivity/test",          "POST", handleTestConnectivity},
    {"/api/components/availability",    "GET",  handleComponentAvailability},
    {"/api/package/metadata",           "POST", handlePackageMetadata},
    {"/api/package/download-url",       "GET",  handlePackageDownloadURL},
    {"/api/package/download",           "GET",  handlePackageDownload, true},
    {"/api/package/",                   "",     handlePackageProfiles},
    {"/api/system/resources/check",     "POST", handleResourceCheck},
    {"/api/v1/components/",             "",     handleComponentSchema},
    {"/api/configuration/evaluate",     "POST", handleConfigurationEvaluate},
    {"/api/wizard/state",               "",     handleWizardState},
    {"/api/wizard/state/reset",         "POST", handleResetWizardState},
    {"/api/wizard/component",           "POST", handleUpdateComponentState},
    {"/api/wizard/validations",         "POST", handleUpdateValidations},
    {"/api/wizard/configuration",       "POST", handleUpdateConfiguration},
    {"/api/wizard/launch",              "GET",  handleLaunch, true},
    {"/api/wizard/summary",             "GET",  handleGetSummary},
    {"/api/cluster/fetch-config",       "POST", handleClusterFetchConfig},
    {"/api/cluster/reset-provisioning", "POST", handleResetProvisioning},
    {"/api/certificates/generate",      "POST", handleGenerateCertificate},
    {"/api/certificates/validate",      "POST", handleValidateCertificate},
    {"/api/certificates/letsencrypt",   "GET",  handleLetsEncryptCertificate, true},
    {"/api/cluster/certificates",       "GET",  handleClusterCertificates},
    {"/api/remote-access",              "GET",  handleGetRemoteAccessStatus},
    {"/api/remote-access/enable",       "POST", handleEnableRemoteAccess},
    {"/api/remote-access/reset",        "POST", handleResetRemoteAccess},
    {"/api/remote-access/check-tenant", "GET",  handleCheckTenant},
};
// clang-format on

}  // namespace

void Service::RegisterHandlers(http::Router& router) {
  for (const Route& route : kRoutes) {
    router.Handle(std::string(route.path), [this, &route](auto& request, auto& reply) {
      if (!route.method.empty() && !http::RequireMethod(request, reply, route.method)) return;
      const std::string browser = route.progress ? request.query.Get(kBrowserParameter) : "";
      if (!browser.empty() && !IsBrowserName(browser)) {
        return reply.Error(400, "Invalid browser parameter");
      }
      // Counted until the handler returns, which it does however the stream ends.
      const auto stream = browser.empty() ? std::nullopt : progress_streams_.Take(browser);
      if (!browser.empty() && !stream) {
        // Nothing has started: the tab asks again once one of its browser's streams has ended.
        reply.headers().Set("Retry-After", "1");
        return reply.Error(503, "Too many progress streams for this browser");
      }
      route.handler(*this, request, reply);
    });
  }
}

void ReplyOk(http::ResponseWriter& reply) { reply.Json(200, {{"status", "ok"}}); }

std::string ArchOrDefault(std::string arch) { return arch.empty() ? kDefaultArch : arch; }

std::optional<ComponentSchema> WizardSchemaOrReply(Service& service, const Context& ctx,
                                                   const std::string& component,
                                                   const std::string& arch,
                                                   http::ResponseWriter& reply) {
  auto schema = service.schemas().GetWizardComponentSchema(ctx, component, arch);
  if (schema) return *std::move(schema);
  launcherlog::Error("[API] Failed to get schema: {}", schema.error());
  reply.Error(500, fmt::format("Failed to get schema: {}", schema.error()));
  return std::nullopt;
}

}  // namespace tovak::setup
