#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/outbound/tenant.h"
#include "backend/pkg/setup/routes.h"
#include "backend/pkg/setup/wizard/store.h"

namespace tovak::setup {
namespace {

using http::Request;
using http::ResponseWriter;
using launcherlog::Info;
using registration::Status;

constexpr char kLocalHTTPAddress[] = "127.0.0.1:8080";

struct RemoteAccessStatusResponse {
  Status status = Status::kUnregistered;
  std::string launcher_id;
  std::string tenant_domain;
  std::string error;
  bool can_enable = false;

  static constexpr auto kFields = json::Fields(
      json::Field("status", &RemoteAccessStatusResponse::status),
      json::Field("launcher_id", &RemoteAccessStatusResponse::launcher_id).OmitEmpty(),
      json::Field("tenant_domain", &RemoteAccessStatusResponse::tenant_domain).OmitEmpty(),
      json::Field("error", &RemoteAccessStatusResponse::error).OmitEmpty(),
      json::Field("can_enable", &RemoteAccessStatusResponse::can_enable));
};

struct RemoteAccessEnableResponse {
  bool success = true;
  std::string launcher_id;
  std::string tenant_domain;
  std::string message;

  static constexpr auto kFields =
      json::Fields(json::Field("success", &RemoteAccessEnableResponse::success),
                   json::Field("launcher_id", &RemoteAccessEnableResponse::launcher_id).OmitEmpty(),
                   json::Field("tenant_domain", &RemoteAccessEnableResponse::tenant_domain),
                   json::Field("message", &RemoteAccessEnableResponse::message));
};

void replyFailure(ResponseWriter& reply, int status, const Error& error) {
  reply.Json(status, {{"success", false}, {"error", error.message()}});
}

// Empty when there is none to be read.
db::RegistrationData storedRegistration(db::Database& db) {
  return db.GetRegistration().value_or(std::nullopt).value_or(db::RegistrationData());
}

}  // namespace

void handleGetRemoteAccessStatus(Service& service, Request&, ResponseWriter& reply) {
  const registration::Service& registration = service.GetRegistrationService();
  RemoteAccessStatusResponse response{.status = registration.GetStatus()};
  if (response.status == Status::kRegistered) {
    const db::RegistrationData record = storedRegistration(service.db());
    response.launcher_id = record.launcher_id;
    response.tenant_domain = record.tenant_domain;
  } else if (response.status != Status::kPending) {
    const auto tenant = ConfiguredTenantDomain(service.db());
    const auto failure = registration.GetError();
    response.can_enable = tenant.has_value();
    if (!tenant) {
      response.error = tenant.error().message();
    } else if (failure && response.status == Status::kFailed) {
      response.error = failure->message();
    }
  }
  reply.Json(200, response);
}

void handleEnableRemoteAccess(Service& service, Request& request, ResponseWriter& reply) {
  const auto tenant = ConfiguredTenantDomain(service.db());
  if (!tenant) return replyFailure(reply, 400, tenant.error());
  Info("[Remote Access] Enabling remote access for tenant: {}", *tenant);
  const auto registered = service.GetRegistrationService().EnsureRegistered(
      request.ctx.WithTimeout(30s, service.clock()), *tenant);
  if (!registered) {
    launcherlog::Error("[Remote Access] Registration failed: {}", registered.error());
    return replyFailure(reply, 500, registered.error());
  }

  const std::string launcher_id = storedRegistration(service.db()).launcher_id;
  (void)UpdateRemoteAccess(Context(), service.db(),
                           RemoteAccessState{.completed = true,
                                             .enabled = true,
                                             .launcher_id = launcher_id,
                                             .tenant_domain = *tenant,
                                             .completed_at = service.clock().Now()});
  Info("[Remote Access] Successfully registered: {}", launcher_id);
  service.Go([&service](const Context& ctx) {
    service.daemon().StartTunnelIfRegistered(ctx, kLocalHTTPAddress);
  });
  service.daemon().SyncSshdAuthorizedKey();
  reply.Json(200,
             RemoteAccessEnableResponse{.launcher_id = launcher_id,
                                        .tenant_domain = *tenant,
                                        .message = "Successfully registered for remote access"});
}

void handleResetRemoteAccess(Service& service, Request& request, ResponseWriter& reply) {
  Info("[Remote Access] Starting reset/disconnect...");
  service.daemon().StopTunnel();
  Info("[Remote Access] Tunnel stopped");
  const auto cleared =
      service.GetRegistrationService().Unregister(request.ctx.WithTimeout(15s, service.clock()));
  if (!cleared) {
    launcherlog::Warn("[Remote Access] unregister: {}", cleared.error());
    // While a record stays, so does the tenant's access.
    if (!cleared.error().Is(registration::kErrNotRegistered)) {
      return replyFailure(reply, 500, cleared.error());
    }
  }
  // The daemon restarts the tunnel while it finds a record, and a slow tenant gave it time to.
  service.daemon().StopTunnel();
  service.daemon().SyncSshdAuthorizedKey();
  ForgetDetectedTenant(service.db());
  (void)UpdateRemoteAccess(Context(), service.db(), std::nullopt);
  Info("[Remote Access] Reset complete");
  reply.Json(200, {{"message", "Remote access disconnected and reset"}, {"success", true}});
}

void handleCheckTenant(Service& service, Request& request, ResponseWriter& reply) {
  reply.Json(200, service.tenant_finder().Check(request.ctx));
}

}  // namespace tovak::setup
