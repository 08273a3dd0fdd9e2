#include "backend/cmd/korvend/daemon/api/server.h"

#include "backend/cmd/korvend/daemon/api/handlers.h"
#include "backend/cmd/korvend/logapi/logapi.h"
#include "backend/cmd/korvend/metricsapi/metricsapi.h"
#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/tunnel/server.h"
#include "base/http/server.h"

namespace tovak::daemon {
namespace {

// On every answer, also those that the server gives before any route sees the request.
const http::Headers kCrossOrigin = {
    {"Access-Control-Allow-Origin", "*"},
    {"Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS"},
    {"Access-Control-Allow-Headers", "Content-Type, Authorization"},
};

// A path has one row for each of its methods.
struct Route {
  std::string_view method;
  std::string_view path;
  RouteHandler* handler;
};

constexpr std::string_view kAny;

// vozida asks this, over loopback, before it reboots or powers off the machine; nobody else may
// stop every component.
void handleRebootPrepareLocally(Daemon& daemon, Request& request, ResponseWriter& reply) {
  if (RequireThisMachine(request, reply)) handleRebootPrepare(daemon, request, reply);
}

// clang-format off
constexpr Route kRoutes[] = {
    {"GET",  "/api/status",                         handleStatus},
    {"GET",  "/api/scope",                          handleGetScope},
    {"POST", "/api/scope",                          handleSetScope},
    {kAny,   "/api/clock",                          handleClockStatus},
    {kAny,   "/api/clock/sync",                     handleClockSyncNow},
    {"GET",  "/api/process/status",                 handleProcessStatus},
    {"GET",  "/api/components/status",              handleComponentsStatus},
    {"POST", "/api/components/restart",             handleComponentRestart},
    {"POST", "/api/components/stop",                handleComponentStop},
    {"GET",  "/api/events",                         handleGetEvents},
    {"GET",  "/api/operations/configuration",       handleGetOperationsConfiguration},
    {"POST", "/api/operations/configuration",       handleSaveOperationsConfiguration},
    {"GET",  "/api/operations/connectivity",        handleGetOperationsConnectivity},
    {"POST", "/api/operations/connectivity",        handleSaveOperationsConnectivity},
    {"POST", "/api/operations/restart-all",         handleRestartAll},
    {"GET",  "/api/operations/restart-status",      handleRestartStatus},
    {"GET",  "/api/maintenance",                    handleMaintenanceGet},
    {"PUT",  "/api/maintenance",                    handleMaintenancePut},
    {"POST", "/api/maintenance/activate",           handleMaintenanceActivate},
    {"POST", "/api/maintenance/deactivate",         handleMaintenanceDeactivate},
    {kAny,   "/api/upgrade/",                       handleUpgradeNow},
    {"GET",  "/api/appliance/upgrades",             handleApplianceUpgrades},
    {"POST", "/api/appliance/upgrades/apply-now",   handleApplianceApplyNow},
    {"POST", "/api/debug/simulate-launcher-update", handleSimulateLauncherUpdate},
};

constexpr Route kApplianceRoutes[] = {
    {"POST", "/api/reboot/prepare",                 handleRebootPrepareLocally},
};

constexpr Route kUnloggedRoutes[] = {
    {kAny,   "/health",                             handleHealth},
    {kAny,   "/api/stream",                         handleUnifiedSSE},
    {kAny,   "/api/components/events",              handleComponentsSSE},
    {kAny,   "/api/events/stream",                  handleEventsSSE},
    {kAny,   "/api/maintenance/events",             handleMaintenanceSSE},
    {kAny,   "/api/server/events",                  handleServerSSE},
};
// clang-format on

// Every other route takes a body of up to http::Body::kDefaultLimit. These hold PEM texts or the
// contents of files, each of up to 1 MiB (what tolvi imports from a removable medium).
constexpr std::pair<std::string_view, size_t> kLargerBodies[] = {
    {"/api/certificates/validate", 4 << 20},     // a certificate chain and its key
    {"/api/wizard/configuration", 4 << 20},      // the settings, some of them files
    {"/api/operations/configuration", 4 << 20},  // the same, once installed
    {"/api/wizard/state", 8 << 20},              // the settings, both certificates and the forms
};

size_t bodyLimit(std::string_view path) {
  for (const auto& [route, limit] : kLargerBodies) {
    if (route == path) return limit;
  }
  return http::Body::kDefaultLimit;
}

void addRoutes(http::Router& router, Daemon& daemon, std::span<const Route> table) {
  std::map<std::string_view, std::vector<Route>> by_path;
  for (const Route& route : table) by_path[route.path].push_back(route);
  for (const auto& [path, routes] : by_path) {
    router.Handle(std::string(path), [&daemon, routes](Request& request, ResponseWriter& reply) {
      for (const Route& route : routes) {
        if (route.method == kAny || route.method == request.method) {
          return route.handler(daemon, request, reply);
        }
      }
      reply.Error(405, "Method not allowed");
    });
  }
}

http::Handler logRequest(http::Handler handler) {
  return [handler = std::move(handler)](Request& request, ResponseWriter& reply) {
    launcherlog::Debug("[API] {} {}", request.method, request.path);
    handler(request, reply);
  };
}

http::Router loggedRoutes(Daemon& daemon) {
  http::Router router;
  addRoutes(router, daemon, kRoutes);
  if (daemon.IsAppliance()) {
    addRoutes(router, daemon, kApplianceRoutes);
    router.Handle("/api/system/", daemon.vozida().vozidaProxy());
  }
  if (Metrics* metrics = daemon.metrics()) {
    metricsapi::RegisterRoutes(router, metrics->store(), metrics->collector(), daemon.clock());
  }
  logapi::RegisterRoutes(router,
                         {.manager = daemon.logs().manager(), .db = daemon.logs().database()});
  return router;
}

}  // namespace

Server::Server(Daemon& daemon) : vozida_proxy_(daemon.IsAppliance()) {
  router_.Include(loggedRoutes(daemon), logRequest);
  addRoutes(router_, daemon, kUnloggedRoutes);
  daemon.installer().RegisterHandlers(router_);
  if (daemon.frontend()) {
    router_.Handle("/", *daemon.frontend());
    launcherlog::Info("[Frontend] React UI enabled");
  } else {
    launcherlog::Info("[Frontend] No frontend available — API-only mode");
  }
}

Result<void> Server::Start(const Context& ctx, const std::string& address) const {
  auto listener = TRY(net::Listener::Tcp(address));
  launcherlog::Info("HTTP server listening on {}", address);
  // Room for a few of the largest bodies, saved wizard progresses, at once beside many small ones.
  return http::Serve(
      ctx, listener, std::bind_front(&Server::corsMiddleware, this),
      {.memory_budget = 32 << 20,
       // Every handler, and the proxy to vozida, takes its body whole.
       .body_in_memory = [](const Request& request) { return bodyLimit(request.path); },
       // The tunnel shares its own places among its remote users.
       .crowds = {tunnel::kBridgeSourceAddress},
       .refusal_headers = kCrossOrigin});
}

void Server::corsMiddleware(Request& request, ResponseWriter& reply) const {
  for (const auto& [name, value] : kCrossOrigin) reply.headers().Set(name, value);
  if (request.method == "OPTIONS") return;
  // The proxy to vozida holds bodies to vozida's own limit.
  const bool proxied = vozida_proxy_ && request.path.starts_with("/api/system/") &&
                       request.path != "/api/system/resources/check";
  if (!proxied && !http::LimitBody(request, reply, bodyLimit(request.path))) return;
  router_(request, reply);
}

}  // namespace tovak::daemon
