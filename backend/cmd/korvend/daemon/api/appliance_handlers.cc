// The machine's own upgrades, and its clock.

#include "backend/cmd/korvend/daemon/api/handlers.h"

namespace tovak::daemon {
namespace {

constexpr Duration kClockSyncTimeout = 120s;

}  // namespace

void handleApplianceUpgrades(Daemon& daemon, Request&, ResponseWriter& reply) {
  applianceupgrade::Service* service = daemon.supervision().appliance_upgrade();
  if (!service) {
    return reply.Json(
        200, applianceupgrade::StatusResponse{.upgrades = std::vector<applianceupgrade::Row>()});
  }
  const auto status = service->Status();
  if (!status) return reply.Error(500, status.error().message());
  reply.Json(200, *status);
}

void handleApplianceApplyNow(Daemon& daemon, Request&, ResponseWriter& reply) {
  applianceupgrade::Service* service = daemon.supervision().appliance_upgrade();
  if (!service) return reply.NotFound();
  const auto response = service->ApplyAvailableNow();
  if (!response) return reply.Error(500, response.error().message());
  if (response->status != response->kAccepted) return reply.Json(200, *response);

  // The upgrade ends this process, so the whole answer has to leave first.
  const std::string body = json::Write(*response) + "\n";
  reply.headers().Set("Content-Length", std::to_string(body.size()));
  reply.Send(202, "application/json", body);
  reply.Flush();
  service->Notify();
}

void handleClockStatus(Daemon& daemon, Request& request, ResponseWriter& reply) {
  if (request.method != "GET") return reply.Error(405, "method not allowed");
  reply.Json(200, daemon.clock_sync().Status());
}

void handleClockSyncNow(Daemon& daemon, Request& request, ResponseWriter& reply) {
  if (request.method != "POST") return reply.Error(405, "method not allowed");
  reply.Json(200, daemon.clock_sync().SyncNow(request.ctx.WithTimeout(kClockSyncTimeout)));
}

}  // namespace tovak::daemon
