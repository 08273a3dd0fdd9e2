#pragma once

#include <optional>
#include <string>

#include "backend/pkg/supervisor/supervisor.h"
#include "base/http/handler.h"

namespace tovak::daemon {

// One request of the main component about one of its sub-components.
class SubComponentCall {
 public:
  // `supervisor` may be null.
  SubComponentCall(supervisor::Supervisor* supervisor, std::string name, http::Request& request,
                   http::ResponseWriter& reply)
      : manager_(supervisor ? &supervisor->GetSubComponentManager() : nullptr),
        name_(std::move(name)),
        request_(request),
        reply_(reply) {}

  void Answer(std::string_view action);

 private:
  void handleEnvEndpoint();
  void handleStartEndpoint();
  void handleStopEndpoint();
  void handleStatusEndpoint();

  void changeRunningEnv(const supervisor::Environment& env);
  void answerAlreadyRunning(const supervisor::Environment& env);
  void answerAbandonedWait(std::string_view action, const Error& error, Duration timeout,
                           std::string_view timeout_error);
  void answer(int status, supervisor::State state, const json::Value& details);

  // When these give nothing, the request has been answered.
  bool requireSupervisor();
  std::optional<supervisor::SubComponentConfig> requireOnDemand(std::string_view action);

  supervisor::SubComponentManager* const manager_;
  const std::string name_;
  http::Request& request_;
  http::ResponseWriter& reply_;
};

}  // namespace tovak::daemon
