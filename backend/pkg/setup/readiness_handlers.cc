/*
 * Answers the consoles' two readiness questions over HTTP: which components can be chosen, and
 * whether the host is large enough. Each handler gathers its input from the service or the request
 * body and leaves the judgement to AvailableComponents or CheckResources.
 */
#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/outbound/connectivity.h"
#include "backend/pkg/setup/readiness/availability.h"
#include "backend/pkg/setup/readiness/resource_check.h"
#include "backend/pkg/setup/routes.h"

namespace tovak::setup {
namespace {

// Long enough for the operator to see that the consoles check something.
constexpr Duration kResourceCheckDelay = 2s;

}  // namespace

void handleComponentAvailability(Service& service, http::Request& request,
                                 http::ResponseWriter& reply) {
  Surroundings surroundings{.tenant_detected = IsTenantDetected(service.db())};
  // Outside an air gap both fields keep their defaults, which rules out the seed and top-level
  // obstacles.
  if (IsAirgapped(service.db())) {
    surroundings.airgap = service.airgap().GetAirgappedStatus(request.ctx);
    surroundings.has_gateway = !savedAirgapRoute(service.db()).gateway_address.empty();
  }
  reply.Json(200, AvailableComponents(surroundings));
}

void handleResourceCheck(Service& service, http::Request& request, http::ResponseWriter& reply) {
  auto wanted = request.ReadJson<ResourceCheckRequest>();
  if (!wanted) return reply.Error(400, fmt::format("Invalid request: {}", wanted.error()));
  // Filled in before the log line and the check, so both name the path that is really measured.
  if (wanted->disk_path.empty()) wanted->disk_path = service.root();
  launcherlog::Info("[Resource Check] Validating: CPU={} cores, Memory={} MB, Disk={} MB at {}",
                    wanted->cpu_min_cores, wanted->memory_min_mb, wanted->disk_min_mb,
                    wanted->disk_path);
  // The wait comes before the measurement, so the reply carries fresh numbers. A malformed request
  // has already been answered without it.
  request.ctx.Sleep(kResourceCheckDelay, service.clock());
  reply.Json(200, CheckResources(*wanted));
}

}  // namespace tovak::setup
