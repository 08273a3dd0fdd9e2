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

// Why a stream's relay ended.
enum class End { kLeft, kRestarting, kRetired };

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

  // Until the client has gone, it has been told of a restart, or the supervisor that the queues
  // belong to has been given up.
  End Relay() {
    while (Waitable::First({&ctx, restart, retired ? &*retired : nullptr, states.get(),
                            downloads.get(), versions.get(), history.get(), maintenance.get()}) !=
           0) {
      const bool restarting = restart && restart->Fired();
      const bool gone = retired && retired->Fired();
      forward("stateChange", states);
      forward("downloadProgress", downloads);
      forward("versionAvailable", versions);
      forward("semanticEvent", history);
      forward("maintenance", maintenance);
      if (restarting) {
        out.Send("restarting", "{}");
        return End::kRestarting;
      }
      if (gone) return End::kRetired;
    }
    return End::kLeft;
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
  std::optional<Signal> retired;
  Subscription<supervisor::StateChangeEvent> states;
  Subscription<supervisor::DownloadProgress> downloads;
  Subscription<supervisor::AvailableVersionInfo> versions;
  Subscription<supervisor::SemanticEvent> history;
  Subscription<supervisor::MaintenanceEvent> maintenance;
};

// Null when the client leaves, or korvend is about to restart, before there is one. The stream
// learns when that one is given up.
Supervisor* awaitSupervisor(const Context& ctx, Daemon& daemon, Stream& stream) {
  for (Ticker tick(daemon.clock(), kSupervisorCheckInterval);; tick.Take()) {
    auto [supervisor, retirement] = daemon.supervision().GetSupervisorAndRetirement();
    if (supervisor) {
      stream.retired = std::move(retirement);
      return supervisor;
    }
    if (WaitAny(tick, ctx, daemon.restart().RestartNotify()) != 0) return nullptr;
  }
}

}  // namespace

void handleUnifiedSSE(Daemon& daemon, Request& request, ResponseWriter& reply) {
  Stream stream(request, reply);
  if (!stream.out.Open()) return;
  stream.restart = &daemon.restart().RestartNotify();
  launcherlog::Debug("[SSE] Unified client connected");
  stream.Ping();
  // After a reboot that did not follow, the components come back under a new supervisor, which
  // the stream follows with a new snapshot.
  End end = End::kRetired;
  while (end == End::kRetired) {
    Supervisor* supervisor = awaitSupervisor(request.ctx, daemon, stream);
    if (!supervisor) {
      stream.retired.reset();
      end = stream.Relay();
      break;
    }
    stream.history = supervisor->events().SubscribeEvents();
    stream.maintenance = supervisor->events().SubscribeMaintenanceEvents();
    stream.FollowComponents(*supervisor);
    end = stream.Relay();
  }
  if (end == End::kLeft) launcherlog::Debug("[SSE] Unified client disconnected");
}

// A stream of one topic ends when its supervisor is given up: the client comes back to the new one.
void handleComponentsSSE(Daemon& daemon, Request& request, ResponseWriter& reply) {
  auto [supervisor, retirement] = daemon.supervision().GetSupervisorAndRetirement();
  if (!supervisor) return reply.Error(503, "Supervisor not available");
  Stream stream(request, reply);
  if (!stream.out.Open()) return;
  stream.retired = std::move(retirement);
  launcherlog::Debug("[SSE] Client connected");
  stream.FollowComponents(*supervisor);
  stream.Relay();
  launcherlog::Debug("[SSE] Client disconnected");
}

void handleEventsSSE(Daemon& daemon, Request& request, ResponseWriter& reply) {
  auto [supervisor, retirement] = daemon.supervision().GetSupervisorAndRetirement();
  if (!supervisor) return reply.Error(503, "Event streaming not available");
  Stream stream(request, reply);
  if (!stream.out.Open()) return;
  stream.retired = std::move(retirement);
  stream.history = supervisor->events().SubscribeEvents();
  stream.Ping();
  stream.Relay();
}

void handleMaintenanceSSE(Daemon& daemon, Request& request, ResponseWriter& reply) {
  auto [supervisor, retirement] = daemon.supervision().GetSupervisorAndRetirement();
  if (!supervisor) return reply.Error(503, "Maintenance streaming not available");
  Stream stream(request, reply);
  if (!stream.out.Open()) return;
  stream.retired = std::move(retirement);
  stream.maintenance = supervisor->events().SubscribeMaintenanceEvents();
  stream.Ping();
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
