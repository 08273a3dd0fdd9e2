#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/cluster/join.h"
#include "backend/pkg/setup/config/evaluation.h"
#include "backend/pkg/setup/routes.h"
#include "backend/pkg/setup/wizard/store.h"
#include "base/os/env.h"

namespace tovak::setup {
namespace {

using http::Request;
using http::ResponseWriter;

struct EvaluationRequest {
  std::string component;
  std::string mode;
  std::string profile;
  std::string arch;

  static constexpr auto kFields =
      json::Fields(json::Field("component", &EvaluationRequest::component),
                   json::Field("installationMode", &EvaluationRequest::mode),
                   json::Field("profile", &EvaluationRequest::profile),
                   json::Field("arch", &EvaluationRequest::arch));
};

struct JoinRequest {
  std::string token;
  std::string component;

  static constexpr auto kFields = json::Fields(json::Field("token", &JoinRequest::token),
                                               json::Field("component", &JoinRequest::component));
};

// The plan without its private key.
struct JoinReply {
  std::string member_name;
  std::string cert;
  std::map<std::string, std::string> configs;
  std::string version;
  std::string docker_digest;
  std::string fetched_at;

  static constexpr auto kFields = json::Fields(
      json::Field("member_name", &JoinReply::member_name), json::Field("cert", &JoinReply::cert),
      json::Field("configs", &JoinReply::configs), json::Field("version", &JoinReply::version),
      json::Field("docker_digest", &JoinReply::docker_digest),
      json::Field("fetched_at", &JoinReply::fetched_at));
};

Values inheritedOrNone(Service& service, const Context& ctx, const EvaluationRequest& wanted) {
  if (wanted.mode != kModeProvisioned) return {};
  auto inherited = service.getInheritedClusterSettings(ctx, wanted.component);
  if (!inherited) {
    launcherlog::Warn("[API] Failed to get inherited settings: {}", inherited.error());
  }
  return inherited.value_or(Values());
}

Result<JoinPlan> obtainPlan(Service& service, const Context& ctx, const JoinRequest& wanted) {
  if (os::Getenv("LAUNCHER_MOCK_JOIN") == "true") {
    launcherlog::Info("[API] MOCK_JOIN enabled - using mock join data for {}", wanted.component);
    return getMockJoinPlan(wanted.token, wanted.component, service.clock().Now());
  }
  return FetchJoinPlan(ctx, service.OutboundHTTPClient(30s), wanted.token, wanted.component);
}

std::string inLocalTime(Time time) {
  const Zone zone = Zone::Local();
  if (zone.ToCivil(time).utc_offset == 0) return time.Rfc3339Nano();
  return zone.Format("%E4Y-%m-%dT%H:%M:%E*S%Ez", time);
}

}  // namespace

void handleConfigurationEvaluate(Service& service, Request& request, ResponseWriter& reply) {
  auto wanted = request.ReadJson<EvaluationRequest>();
  if (!wanted) return reply.Error(400, kInvalidBody);
  if (wanted->component.empty()) return reply.Error(400, "missing component parameter");
  if (wanted->mode.empty()) return reply.Error(400, "missing installationMode parameter");
  const std::string arch = ArchOrDefault(wanted->arch);
  launcherlog::Info("[API] Evaluating configuration: component={}, mode={}, profile={}, arch={}",
                    wanted->component, wanted->mode, wanted->profile, arch);

  auto schema = WizardSchemaOrReply(service, request.ctx, wanted->component, arch, reply);
  if (!schema) return;
  const SecretMask secrets(
      *schema, service.BuildLauncherState(), inheritedOrNone(service, request.ctx, *wanted),
      GetProvisioningForComponent(request.ctx, service.db(), wanted->component));
  // Without its plan the mask may be wrong: a request that ended while it waited is not answered.
  if (request.ctx.Done()) return;
  reply.Json(200, EvaluateConfiguration(*schema, wanted->mode, wanted->profile, secrets));
}

void handleClusterFetchConfig(Service& service, Request& request, ResponseWriter& reply) {
  auto wanted = request.ReadJson<JoinRequest>();
  if (!wanted) return reply.Error(400, kInvalidBody);
  if (wanted->token.empty()) return reply.Error(400, "missing token");
  if (wanted->component.empty()) return reply.Error(400, "missing component");

  auto plan = obtainPlan(service, request.ctx, *wanted);
  if (!plan) {
    return reply.Error(plan.error().Is(kErrTokenFormat) ? 400 : 502, plan.error().message());
  }
  auto data = AcceptJoinPlan(*plan, wanted->token, wanted->component, service.clock().Now());
  if (!data) return reply.Error(400, data.error().message());

  if (auto stored = UpdateProvisioning(request.ctx, service.db(), wanted->component, *data);
      !stored) {
    if (request.ctx.Done()) return;
    launcherlog::Error("[API] Failed to store provisioning data: {}", stored.error());
    return reply.Error(500, "Failed to store provisioning data");
  }
  launcherlog::Info("[API] Stored provisioning data with {} settings", data->configs.size());
  reply.Json(200, JoinReply{data->member_name, data->cert, data->configs, data->version,
                            data->docker_digest, inLocalTime(data->fetched_at)});
}

void handleResetProvisioning(Service& service, Request& request, ResponseWriter& reply) {
  const std::string component = request.ReadJson<JoinRequest>().value_or(JoinRequest()).component;
  const Context& ctx = request.ctx;
  auto cleared = component.empty() ? ClearProvisioning(ctx, service.db())
                                   : ClearProvisioningForComponent(ctx, service.db(), component);
  if (!cleared && ctx.Done()) return;
  if (!cleared) {
    launcherlog::Error("[API] Failed to clear provisioning data{}: {}",
                       component.empty() ? "" : " for " + component, cleared.error());
    return reply.Error(500, "Failed to clear provisioning data");
  }
  launcherlog::Info("[API] Cleared provisioning data");
  ReplyOk(reply);
}

}  // namespace tovak::setup
