#include "backend/cmd/korvend/daemon/ipc_sub_components.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/text/text.h"

namespace tovak::daemon {
namespace {

using supervisor::Environment;
using supervisor::State;
using supervisor::SubComponentConfig;

constexpr Duration kInstallAllowance = 300s;

struct EnvRequest {
  std::optional<Environment> env;

  static constexpr auto kFields = json::Fields(json::Field("env", &EnvRequest::env));
};

// Both routes that take an environment refuse alike one that no process could be given.
Result<EnvRequest> readEnvRequest(http::Request& request) {
  auto body = TRY(request.ReadJson<EnvRequest>());
  if (body.env) TRY(supervisor::CheckEnvironment(*body.env));
  return body;
}

// A little longer than the sub-component's own limit, so that its verdict comes first.
Duration outlast(std::string_view limit, Duration fallback) {
  constexpr Duration kLongest = 24h * 365;  // Leaves room for sums.
  const auto parsed = ParseDuration(limit);
  return parsed && *parsed > 0s ? std::min(*parsed, kLongest) + 5s : fallback;
}

Duration startupTimeoutForOnDemand(const SubComponentConfig& config) {
  const auto& indicator = config.runtime.startup_indicator;
  return outlast(indicator ? indicator->timeout : "", 60s);
}

Duration stopTimeoutForOnDemand(const SubComponentConfig& config) {
  return outlast(config.runtime.stop_timeout, 30s);
}

}  // namespace

void SubComponentCall::Answer(std::string_view action) {
  struct Endpoint {
    std::string_view action, method;
    void (SubComponentCall::*handler)();
  };
  static constexpr Endpoint kEndpoints[] = {
      {"env", "POST", &SubComponentCall::handleEnvEndpoint},
      {"start", "POST", &SubComponentCall::handleStartEndpoint},
      {"stop", "POST", &SubComponentCall::handleStopEndpoint},
      {"status", "GET", &SubComponentCall::handleStatusEndpoint},
  };
  const auto* endpoint = std::ranges::find(kEndpoints, action, &Endpoint::action);
  if (endpoint == std::end(kEndpoints)) {
    return reply_.Error(404, fmt::format("Unknown action: {}", action));
  }
  if (http::RequireMethod(request_, reply_, endpoint->method)) (this->*endpoint->handler)();
}

void SubComponentCall::handleEnvEndpoint() {
  const auto body = readEnvRequest(request_);
  if (!body) return reply_.Error(400, "Invalid request body: " + body.error().message());
  if (!body->env) return reply_.Error(400, "Missing 'env' field");
  const Environment& env = *body->env;
  launcherlog::Info("[IPC] Received env injection for {}: {} variables", name_, env.size());
  if (!requireSupervisor()) return;

  const State state = manager_->GetState(name_);
  if (state == State::kRunning) return changeRunningEnv(env);
  if (state == State::kWaitingForInfo || state == State::kInstalled || state == State::kStopped) {
    launcherlog::Info("[IPC] Injecting env for {} in state {}", name_, state);
    if (auto injected = manager_->InjectStartupInfo(name_, env); !injected) {
      return reply_.Error(500, "Failed to inject env: " + injected.error().message());
    }
    return reply_.Json(
        200, {{"status", "starting"}, {"message", "Environment injected, starting sub-component"}});
  }
  if (auto stored = manager_->PersistEnvironment(name_, env); !stored) {
    return reply_.Error(500, "Failed to persist env: " + stored.error().message());
  }
  reply_.Json(200, {{"status", json::NameOf(state)},
                    {"message", fmt::format("Environment cached, component in {} state", state)}});
}

void SubComponentCall::changeRunningEnv(const Environment& env) {
  if (const auto stored = manager_->LoadPersistedEnvironment(name_); stored && *stored == env) {
    return reply_.Json(
        200, {{"status", "running"}, {"message", "Environment unchanged, no action needed"}});
  }
  launcherlog::Info("[IPC] Environment changed for running {}, triggering restart", name_);
  if (auto stored = manager_->PersistEnvironment(name_, env); !stored) {
    launcherlog::Warn("[IPC] failed to persist env: {}", stored.error());
  }
  if (auto restarted = manager_->RestartWithEnv(name_, env); !restarted) {
    return reply_.Error(500, "Failed to restart with new env: " + restarted.error().message());
  }
  reply_.Json(200, {{"status", "restarting"},
                    {"message", "Environment changed, restarting sub-component"}});
}

void SubComponentCall::handleStartEndpoint() {
  const auto body = readEnvRequest(request_);
  if (!body) return reply_.Error(400, "Invalid request body: " + body.error().message());
  const Environment env = body->env.value_or(Environment());
  const auto config = requireOnDemand("start");
  if (!config) return;

  const State state = manager_->GetState(name_);
  launcherlog::Info("[IPC] /start request for {} in state {} (env: {} vars)", name_, state,
                    env.size());
  if (state == State::kRunning) return answerAlreadyRunning(env);
  if (auto triggered = manager_->TriggerStart(name_, env); !triggered) {
    return reply_.Error(500, "Failed to trigger start: " + triggered.error().message());
  }

  const Duration timeout =
      startupTimeoutForOnDemand(*config) + (state == State::kNotInstalled ? kInstallAllowance : 0s);
  const auto reached =
      manager_->WaitForState(request_.ctx, name_, {State::kRunning}, {State::kFailed}, timeout);
  if (reached) return answer(200, *reached, {{"status", "running"}});
  if (reached.error().Is(supervisor::kErrSubComponentTerminalState)) {
    return answer(502, State::kFailed, {{"error", "subcomponent_failed_to_start"}});
  }
  answerAbandonedWait("start", reached.error(), timeout, "subcomponent_startup_timeout");
}

void SubComponentCall::answerAlreadyRunning(const Environment& env) {
  if (manager_->GetInMemoryEnv(name_).value_or(Environment()) == env) {
    return answer(200, State::kRunning,
                  {{"status", "running"}, {"message", "Already running with same env (no-op)"}});
  }
  answer(409, State::kRunning,
         {{"error", "running_with_different_env"},
          {"detail",
           "Sub-component is running with a different env. Issue /stop first, then /start with the "
           "new env."}});
}

void SubComponentCall::handleStopEndpoint() {
  const auto config = requireOnDemand("stop");
  if (!config) return;

  const State state = manager_->GetState(name_);
  launcherlog::Info("[IPC] /stop request for {} in state {}", name_, state);
  if (state != State::kRunning && state != State::kStarting && state != State::kStopping) {
    return answer(200, state, {{"status", "stopped"}, {"message", "Already not running (no-op)"}});
  }
  if (auto triggered = manager_->TriggerStop(name_); !triggered) {
    return reply_.Error(500, "Failed to trigger stop: " + triggered.error().message());
  }

  const Duration timeout = stopTimeoutForOnDemand(*config);
  const auto reached = manager_->WaitForState(
      request_.ctx, name_, {State::kInstalled, State::kNotInstalled}, {State::kFailed}, timeout);
  if (reached) return answer(200, *reached, {{"status", "stopped"}});
  if (reached.error().Is(supervisor::kErrSubComponentTerminalState)) {
    return answer(
        200, State::kFailed,
        {{"status", "stopped"}, {"message", "Sub-component is down but landed in Failed state"}});
  }
  answerAbandonedWait("stop", reached.error(), timeout, "subcomponent_stop_timeout");
}

void SubComponentCall::handleStatusEndpoint() {
  if (!requireSupervisor()) return;
  const auto info = manager_->GetStatusInfo(name_);
  answer(200, info.state, {{"pid", info.pid}, {"uptime", info.uptime}, {"message", info.activity}});
}

void SubComponentCall::answerAbandonedWait(std::string_view action, const Error& error,
                                           Duration timeout, std::string_view timeout_error) {
  const State* last = error.Detail<State>();
  const State state = last ? *last : State::kNotInstalled;
  if (error.Is(supervisor::kErrSubComponentWaitTimedOut)) {
    return answer(504, state, {{"error", timeout_error}, {"timeout", FormatDuration(timeout)}});
  }
  launcherlog::Warn("[IPC] /{} wait for {} ended with: {} (final state: {})", action, name_, error,
                    state);
  answer(504, state, {{"error", error.message()}});
}

void SubComponentCall::answer(int status, State state, const json::Value& details) {
  json::Value body = {{"name", name_}, {"state", json::NameOf(state)}};
  body.update(details);
  reply_.Json(status, body);
}

bool SubComponentCall::requireSupervisor() {
  if (!manager_) reply_.Error(503, "Supervisor not available");
  return manager_ != nullptr;
}

std::optional<SubComponentConfig> SubComponentCall::requireOnDemand(std::string_view action) {
  if (!requireSupervisor()) return std::nullopt;
  auto config = manager_->GetConfig(name_);
  if (!config) {
    reply_.Error(404, "Unknown sub-component: " + name_);
  } else if (!config->IsOnDemand()) {
    reply_.Error(400, fmt::format("Sub-component {} is not on-demand (invocation.policy={}); /{} "
                                  "IPC is reserved for on-demand components",
                                  name_, text::Quote(config->invocation_policy), action));
    config.reset();
  }
  return config;
}

}  // namespace tovak::daemon
