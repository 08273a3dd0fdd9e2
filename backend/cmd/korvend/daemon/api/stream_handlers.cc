// The event streams. Each has queues of its own, so a client that stalls holds up nobody else.

#include "backend/cmd/korvend/daemon/api/handlers.h"
#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/http/event_stream.h"
#include "base/sync/timer.h"

namespace tovak::daemon {
namespace {

using supervisor::Subscription;
using supervisor::Supervisor;

constexpr Duration kSupervisorCheckInterval = 2s;

// A stream sends the topics that it has a queue for.
struct Stream {
  Stream(const Request& request, ResponseWriter& reply) : ctx(request.ctx), out(reply) {}

  void Ping() { out.Send("ping", "connected"); }

  // Subscribes before it takes the snapshot, so that no change falls between the two.
  void FollowComponents(Supervisor& supervisor) {
    states = supervisor.events().SubscribeStateChanges();
    downloads = supervisor.events().SubscribeDownloadProgress();
    versions = supervisor.events().SubscribeVersionAvailable();
    const auto status = supervisor.GetFullComponentStatus();
    const json::Value snapshot = {{"available_version", json::ToValue(status.available_version)},
                                  {"components", json::ToValue(status.components)},
                                  {"downloads", json::ToValue(status.downloads)},
                                  {"type", "initial"}};
    out.SendJson("status", snapshot);
  }

  // Until the client has gone or, which is the result, has been told of a restart.
  bool Relay() {
    while (Waitable::First({&ctx, restart, states.get(), downloads.get(), versions.get(),
                            history.get(), maintenance.get()}) != 0) {
      const bool restarting = restart && restart->Fired();
      forward("stateChange", states);
      forward("downloadProgress", downloads);
      forward("versionAvailable", versions);
      forward("semanticEvent", history);
      forward("maintenance", maintenance);
      if (restarting) {
        out.Send("restarting", "{}");
        return true;
      }
    }
    return false;
  }

  // Only what waits now, so that a busy topic cannot starve the others.
  template <typename T>
  void forward(std::string_view name, const Subscription<T>& queue) {
    for (size_t waiting = queue ? queue->size() : 0; waiting > 0; --waiting) {
      out.SendJson(name, *queue->TryReceive());
    }
  }

  const Context& ctx;
  http::EventWriter out;
  const Signal* restart = nullptr;
  Subscription<supervisor::StateChangeEvent> states;
  Subscription<supervisor::DownloadProgress> downloads;
  Subscription<supervisor::AvailableVersionInfo> versions;
  Subscription<supervisor::SemanticEvent> history;
  Subscription<supervisor::MaintenanceEvent> maintenance;
};

// Null when the client leaves, or korvend is about to restart, before there is one.
Supervisor* awaitSupervisor(const Context& ctx, Daemon& daemon) {
  for (Ticker tick(daemon.clock(), kSupervisorCheckInterval); !daemon.GetSupervisor();
       tick.Take()) {
    if (WaitAny(tick, ctx, daemon.restart().RestartNotify()) != 0) return nullptr;
  }
  return daemon.GetSupervisor();
}

}  // namespace

void handleUnifiedSSE(Daemon& daemon, Request& request, ResponseWriter& reply) {
  Stream stream(request, reply);
  stream.restart = &daemon.restart().RestartNotify();
  launcherlog::Debug("[SSE] Unified client connected");
  stream.Ping();
  if (Supervisor* supervisor = awaitSupervisor(request.ctx, daemon)) {
    stream.history = supervisor->events().SubscribeEvents();
    stream.maintenance = supervisor->events().SubscribeMaintenanceEvents();
    stream.FollowComponents(*supervisor);
  }
  if (!stream.Relay()) launcherlog::Debug("[SSE] Unified client disconnected");
}

void handleComponentsSSE(Daemon& daemon, Request& request, ResponseWriter& reply) {
  Supervisor* supervisor = daemon.GetSupervisor();
  if (!supervisor) return reply.Error(503, "Supervisor not available");
  Stream stream(request, reply);
  launcherlog::Debug("[SSE] Client connected");
  stream.FollowComponents(*supervisor);
  stream.Relay();
  launcherlog::Debug("[SSE] Client disconnected");
}

void handleEventsSSE(Daemon& daemon, Request& request, ResponseWriter& reply) {
  Supervisor* supervisor = daemon.GetSupervisor();
  if (!supervisor) return reply.Error(503, "Event streaming not available");
  Stream stream(request, reply);
  stream.history = supervisor->events().SubscribeEvents();
  stream.Ping();
  stream.Relay();
}

void handleMaintenanceSSE(Daemon& daemon, Request& request, ResponseWriter& reply) {
  Supervisor* supervisor = daemon.GetSupervisor();
  if (!supervisor) return reply.Error(503, "Maintenance streaming not available");
  Stream stream(request, reply);
  stream.maintenance = supervisor->events().SubscribeMaintenanceEvents();
  stream.Ping();
  stream.Relay();
}

void handleServerSSE(Daemon& daemon, Request& request, ResponseWriter& reply) {
  Stream stream(request, reply);
  stream.restart = &daemon.restart().RestartNotify();
  stream.out.Comment("heartbeat");
  stream.Relay();
}

}  // namespace tovak::daemon
