#include "backend/cmd/korvend/daemon/ipc_server.h"

#include "backend/cmd/korvend/daemon/ipc_sub_components.h"
#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/http/server.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "base/text/text.h"

namespace tovak::daemon {
namespace {

using http::Request;
using http::ResponseWriter;
using supervisor::Supervisor;

constexpr char kSubComponentPrefix[] = "/api/v1/subcomponents/";

// The upgrade stops the very process that asked for it, which must get to read the reply first.
constexpr Duration kUpgradeDelay = 2s;

struct VersionInfo {
  std::string docker_digest;
  std::string semver;
  bool ready = false;

  static constexpr auto kFields = json::Fields(
      json::Field("docker_digest", &VersionInfo::docker_digest),
      json::Field("semver", &VersionInfo::semver), json::Field("ready", &VersionInfo::ready));
};

struct UpgradeRequest {
  std::string docker_digest;

  static constexpr auto kFields =
      json::Fields(json::Field("docker_digest", &UpgradeRequest::docker_digest));
};

void upgradeLater(const Context& ctx, Supervisor& supervisor, const std::string& digest) {
  if (!ctx.Sleep(kUpgradeDelay, supervisor.clock())) return;
  launcherlog::Info("[IPC] Triggering deferred upgrade to {}", digest);
  if (auto requested = supervisor.versions().RequestUpgrade(digest); !requested) {
    launcherlog::Error("[IPC] Deferred upgrade request failed: {}", requested.error());
  }
}

}  // namespace

IPCServer::IPCServer(const Context& ctx, std::string socket_path, Supervision& supervision)
    : ctx_(ctx), socket_path_(std::move(socket_path)), supervision_(supervision) {
  router_.Handle("/api/v1/subcomponents", this, &IPCServer::handleListSubComponents);
  router_.Handle(kSubComponentPrefix, this, &IPCServer::handleSubComponents);
  router_.Handle("/api/v1/version/current", this, &IPCServer::handleVersionCurrent);
  router_.Handle("/api/v1/version/available", this, &IPCServer::handleVersionAvailable);
  router_.Handle("/api/v1/upgrade/request", this, &IPCServer::handleUpgradeRequest);
  router_.Handle("/health", [](Request&, ResponseWriter& reply) { reply.Write("OK"); });
}

void IPCServer::ensureIPCServerRunning() {
  std::lock_guard lock(start_mutex_);
  if (ctx_.Done() || serving_.exchange(true)) return;
  launcherlog::Info("[IPC] Starting IPC server...");
  if (auto started = Start(); !started) {
    launcherlog::Error("[IPC] Server error: {}", started.error());
    serving_ = false;
  }
}

Result<void> IPCServer::Start() {
  auto serving = tasks_.Go(
      ctx_, [this, listener = TRY(listen())](const Context& ctx) mutable { serve(ctx, listener); });
  if (!serving) return Fail("no task to serve the socket");
  return {};
}

Result<net::Listener> IPCServer::listen() const {
  TRY(os::MkdirAll(os::Dir(socket_path_)), "failed to create socket directory");
  if (auto removed = os::Remove(socket_path_); !removed && !os::IsNotExist(removed)) {
    return Fail(removed.error(), "failed to remove stale socket");
  }
  return TRY(net::Listener::Unix(socket_path_, 0600), "failed to listen on unix socket");
}

void IPCServer::serve(const Context& ctx, net::Listener& listener) {
  launcherlog::Info("[IPC] Server listening on {}", socket_path_);
  // The main component's bodies are small: a few at their limit at once are plenty.
  const http::ServerOptions options{
      .memory_budget = 4 * http::Body::kDefaultLimit,
      .body_in_memory = [](const Request&) { return http::Body::kDefaultLimit; }};
  const auto served = http::Serve(
      ctx, listener,
      [this](Request& request, ResponseWriter& reply) {
        launcherlog::Debug("[IPC] {} {}", request.method, request.path);
        if (http::LimitBody(request, reply, http::Body::kDefaultLimit)) router_(request, reply);
      },
      options);
  if (!served) launcherlog::Error("[IPC] Server error: {}", served.error());
  serving_ = false;
}

Supervisor* IPCServer::supervisorOrReply(ResponseWriter& reply) const {
  Supervisor* supervisor = supervision_.GetSupervisor();
  if (!supervisor) reply.Error(503, "Supervisor not available");
  return supervisor;
}

void IPCServer::handleListSubComponents(Request& request, ResponseWriter& reply) {
  if (!http::RequireMethod(request, reply, "GET")) return;
  Supervisor* supervisor = supervisorOrReply(reply);
  if (!supervisor) return;
  json::Value list;  // Null while it is empty.
  for (const auto& info : supervisor->GetSubComponentManager().GetAllStatusInfo()) {
    json::Value entry = {{"name", info.name},
                         {"state", json::NameOf(info.state)},
                         {"env_from_main", info.env_from_main}};
    if (!info.activity.empty()) entry["activity"] = info.activity;
    list.push_back(std::move(entry));
  }
  reply.Json(200, list);
}

void IPCServer::handleSubComponents(Request& request, ResponseWriter& reply) {
  const std::string_view rest = text::TrimPrefix(request.path, kSubComponentPrefix);
  const auto [name, action] = text::Cut(rest, "/").value_or(text::Halves(rest, ""));
  if (name.empty()) return reply.Error(400, "Missing sub-component name");
  SubComponentCall(supervision_.GetSupervisor(), std::string(name), request, reply).Answer(action);
}

void IPCServer::handleVersionCurrent(Request& request, ResponseWriter& reply) {
  if (!http::RequireMethod(request, reply, "GET")) return;
  Supervisor* supervisor = supervisorOrReply(reply);
  if (!supervisor) return;
  const auto current = supervisor->versions().GetCurrentVersion();
  if (!current) return reply.Error(503, "Version information not available");
  reply.Json(200, VersionInfo{current->docker_digest, current->semver, true});
}

void IPCServer::handleVersionAvailable(Request& request, ResponseWriter& reply) {
  if (!http::RequireMethod(request, reply, "GET")) return;
  Supervisor* supervisor = supervisorOrReply(reply);
  if (!supervisor) return;
  const auto available = supervisor->versions().GetAvailableVersion();
  if (!available) return reply.WriteHeader(204);
  reply.Json(200, VersionInfo{available->docker_digest, available->semver, available->ready});
}

void IPCServer::handleUpgradeRequest(Request& request, ResponseWriter& reply) {
  if (!http::RequireMethod(request, reply, "POST")) return;
  const auto body = request.ReadJson<UpgradeRequest>();
  if (!body) return reply.Error(400, "Invalid request body: " + body.error().message());
  const std::string& digest = body->docker_digest;
  if (digest.empty()) return reply.Error(400, "Missing docker_digest");
  launcherlog::Info("[IPC] Received upgrade request to {}", digest);
  Supervisor* supervisor = supervisorOrReply(reply);
  if (!supervisor) return;

  if (auto valid = supervisor->versions().ValidateUpgradeRequest(digest); !valid) {
    launcherlog::Error("[IPC] Upgrade validation failed: {}", valid.error());
    tasks_.Go(ctx_, [this, digest](const Context& ctx) {
      if (VersionTracker* versions = supervision_.versions()) {
        versions->FetchMainComponentVersionByDigest(ctx, digest);
      }
    });
    return reply.Json(400, {{"error", valid.error().message()}});
  }
  reply.Json(202, {{"status", "accepted"}, {"message", "Upgrade request accepted"}});
  tasks_.Go(ctx_,
            [supervisor, digest](const Context& ctx) { upgradeLater(ctx, *supervisor, digest); });
}

}  // namespace tovak::daemon
