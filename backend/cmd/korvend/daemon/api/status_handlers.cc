// What the appliance is and what runs on it, and the commands that stop and restart components.

#include <charconv>

#include "backend/cmd/korvend/daemon/api/handlers.h"
#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/text/text.h"

namespace tovak::daemon {
namespace {

constexpr int64_t kDefaultEventLimit = 50;
constexpr char kMissingName[] = "Missing 'name' query parameter";

struct ScopeRecord {
  std::string scope;

  static constexpr auto kFields = json::Fields(json::Field("scope", &ScopeRecord::scope));
};

template <typename T>
json::Value nullIfEmpty(const std::vector<T>& list) {
  return list.empty() ? json::Value() : json::ToValue(list);
}

// The number that the text begins with, if that is positive.
int64_t eventLimit(std::string_view text) {
  text = text::TrimPrefix(text::TrimSpace(text), "+");
  int64_t limit = 0;
  std::from_chars(text.data(), text.data() + text.size(), limit);
  return limit > 0 ? limit : kDefaultEventLimit;
}

// A refusal of the state machine is a conflict; while the components wait for a reboot, the
// service is not there to be asked.
int controlErrorStatus(const Error& error) {
  if (error.Is(kErrStoppedForReboot)) return 503;
  return error.Is(supervisor::kErrRestartNotPossible) ? 409 : 500;
}

}  // namespace

void handleStatus(Daemon& daemon, Request& request, ResponseWriter& reply) {
  reply.Json(200, {{"architecture", packageclient::kArchitecture},
                   {"deployment_mode", String(daemon.GetDeploymentMode())},
                   {"instance", daemon.instance()},
                   {"scope", daemon.GetScope().value_or("")},
                   {"stage", json::NameOf(daemon.CurrentStage(request.ctx))},
                   {"state", String(daemon.GetState())}});
}

void handleGetScope(Daemon& daemon, Request&, ResponseWriter& reply) {
  const auto scope = daemon.GetScope();
  if (!scope) return reply.Error(404, scope.error().message());
  reply.Json(200, ScopeRecord{*scope});
}

void handleSetScope(Daemon& daemon, Request& request, ResponseWriter& reply) {
  const auto body = request.ReadJson<ScopeRecord>();
  if (!body) return reply.Error(400, "Invalid request");
  if (auto set = daemon.SetScope(body->scope); !set) return reply.Error(400, set.error().message());
  reply.Json(200, {{"status", "success"}});
}

void handleHealth(Daemon&, Request&, ResponseWriter& reply) { reply.Write("OK"); }

void handleProcessStatus(Daemon& daemon, Request&, ResponseWriter& reply) {
  json::Value installation = {{"component", ""}, {"display_name", ""}, {"version", "--"}};
  if (supervisor::Supervisor* supervisor = daemon.GetSupervisor()) {
    installation["component"] = supervisor->GetMainComponentName();
    installation["display_name"] = supervisor->GetMainDisplayName();
    if (const auto current = supervisor->versions().GetCurrentVersion()) {
      installation["version"] = current->semver;
    }
  }
  reply.Json(200, {{"installation", installation},
                   {"process", {{"started_at", daemon.start_time().Rfc3339()}}},
                   {"status", daemon.GetProcessStatus()}});
}

void handleComponentsStatus(Daemon& daemon, Request&, ResponseWriter& reply) {
  const supervisor::Supervisor* supervisor = daemon.GetSupervisor();
  const auto status =
      supervisor ? supervisor->GetFullComponentStatus() : supervisor::ComponentsStatusResponse();
  reply.Json(200, {{"available_version", json::ToValue(status.available_version)},
                   {"components", nullIfEmpty(status.components)},
                   {"disk_shortfalls", nullIfEmpty(status.disk_shortfalls)},
                   {"downloads", supervisor ? json::ToValue(status.downloads) : json::Value()},
                   {"events", json::Value::array()}});
}

void handleComponentRestart(Daemon& daemon, Request& request, ResponseWriter& reply) {
  const std::string name = request.query.Get("name");
  if (name.empty()) return reply.Error(400, kMissingName);
  if (auto asked = daemon.supervision().RestartComponent(name); !asked) {
    return reply.Error(controlErrorStatus(asked.error()), asked.error().message());
  }
  reply.Json(200, {{"message", "Restart initiated for " + name}, {"status", "restarting"}});
}

void handleComponentStop(Daemon& daemon, Request& request, ResponseWriter& reply) {
  const std::string name = request.query.Get("name");
  if (name.empty()) return reply.Error(400, kMissingName);
  if (auto asked = daemon.supervision().StopComponent(name); !asked) {
    return reply.Error(controlErrorStatus(asked.error()), asked.error().message());
  }
  reply.Json(200, {{"message", "Stop initiated for " + name}, {"status", "stopping"}});
}

void handleGetEvents(Daemon& daemon, Request& request, ResponseWriter& reply) {
  const net::Query& query = request.query;
  const auto events = daemon.db().GetEvents(query.Get("severity"), query.Get("component"),
                                            eventLimit(query.Get("limit")));
  if (!events) {
    launcherlog::Error("[API] Failed to get events: {}", events.error());
    return reply.Error(500, "Failed to retrieve events");
  }
  reply.Json(200, {{"count", events->size()}, {"events", nullIfEmpty(*events)}});
}

void handleRebootPrepare(Daemon& daemon, Request& request, ResponseWriter& reply) {
  daemon.supervision().StopForReboot(request.ctx);
  reply.Json(200, {{"status", "ready"}});
}

}  // namespace tovak::daemon
