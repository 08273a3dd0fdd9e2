// The event streams. Each has queues of its own, so a client that stalls holds up nobody else.

#include "backend/cmd/korvend/daemon/api/handlers.h"
#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/http/event_stream.h"

namespace tovak::daemon {
namespace {

using supervisor::Subscription;

// A stream sends the topics that it has a queue for. When the components come back under a new
// supervisor, it is handed that one's queues, and goes on with them once it has sent what the old
// ones held.
struct Stream {
  Stream(const Request& request, ResponseWriter& reply) : ctx(request.ctx), out(reply) {}

  void Ping() { out.Send("ping", "connected"); }

  // Follows the supervisor of the moment, if there is one yet, and each that comes after it.
  void Follow(Followers& followers, Topics topics) {
    follower.emplace(followers, topics);
    handOver();
  }

  // Until the client has gone or, which is the result, has been told of a restart.
  bool Relay() {
    const Signal* handed = follower ? &follower->Handed() : nullptr;
    while (Waitable::First({&ctx, restart, handed, states.get(), downloads.get(), versions.get(),
                            history.get(), maintenance.get()}) != 0) {
      const bool restarting = restart && restart->Fired();
      forwardWaiting();
      if (handed && handed->Take()) handOver();
      if (restarting) {
        out.Send("restarting", "{}");
        return true;
      }
    }
    return false;
  }

  void handOver() {
    while (std::optional<Feeds> feeds = follower->Take()) {
      forwardWaiting();
      states = std::move(feeds->states);
      downloads = std::move(feeds->downloads);
      versions = std::move(feeds->versions);
      history = std::move(feeds->history);
      maintenance = std::move(feeds->maintenance);
      if (const auto& status = feeds->status) {
        const json::Value snapshot = {
            {"available_version", json::ToValue(status->available_version)},
            {"components", json::ToValue(status->components)},
            {"downloads", json::ToValue(status->downloads)},
            {"type", "initial"}};
        out.SendJson("status", snapshot);
      }
    }
  }

  void forwardWaiting() {
    forward("stateChange", states);
    forward("downloadProgress", downloads);
    forward("versionAvailable", versions);
    forward("semanticEvent", history);
    forward("maintenance", maintenance);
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
  std::optional<Followers::Follower> follower;
  Subscription<supervisor::StateChangeEvent> states;
  Subscription<supervisor::DownloadProgress> downloads;
  Subscription<supervisor::AvailableVersionInfo> versions;
  Subscription<supervisor::SemanticEvent> history;
  Subscription<supervisor::MaintenanceEvent> maintenance;
};

}  // namespace

void handleUnifiedSSE(Daemon& daemon, Request& request, ResponseWriter& reply) {
  Stream stream(request, reply);
  if (!stream.out.Open()) return;
  stream.restart = &daemon.restart().RestartNotify();
  launcherlog::Debug("[SSE] Unified client connected");
  stream.Ping();
  // During the wizard there is no supervisor yet: the first status comes with the first one.
  stream.Follow(daemon.supervision().streams(),
                {.components = true, .history = true, .maintenance = true});
  if (!stream.Relay()) launcherlog::Debug("[SSE] Unified client disconnected");
}

// The streams of one topic refuse a client until there is a supervisor, and then follow it and
// those that come after it, as the unified one does.
void handleComponentsSSE(Daemon& daemon, Request& request, ResponseWriter& reply) {
  if (!daemon.GetSupervisor()) return reply.Error(503, "Supervisor not available");
  Stream stream(request, reply);
  if (!stream.out.Open()) return;
  launcherlog::Debug("[SSE] Client connected");
  stream.Follow(daemon.supervision().streams(), {.components = true});
  stream.Relay();
  launcherlog::Debug("[SSE] Client disconnected");
}

void handleEventsSSE(Daemon& daemon, Request& request, ResponseWriter& reply) {
  if (!daemon.GetSupervisor()) return reply.Error(503, "Event streaming not available");
  Stream stream(request, reply);
  if (!stream.out.Open()) return;
  stream.Ping();
  stream.Follow(daemon.supervision().streams(), {.history = true});
  stream.Relay();
}

void handleMaintenanceSSE(Daemon& daemon, Request& request, ResponseWriter& reply) {
  if (!daemon.GetSupervisor()) return reply.Error(503, "Maintenance streaming not available");
  Stream stream(request, reply);
  if (!stream.out.Open()) return;
  stream.Ping();
  stream.Follow(daemon.supervision().streams(), {.maintenance = true});
  stream.Relay();
}

void handleServerSSE(Daemon& daemon, Request& request, ResponseWriter& reply) {
  Stream stream(request, reply);
  if (!stream.out.Open()) return;
  stream.restart = &daemon.restart().RestartNotify();
  stream.out.Comment("heartbeat");
  stream.Relay();
}

}  // namespace tovak::daemon
