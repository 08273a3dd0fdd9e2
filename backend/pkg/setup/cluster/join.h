// Exchanges a join token, "tenant@plan_id", for the plan by which this appliance joins a cluster.
// The plan id is a credential: no error and no log line carries it.

#pragma once

#include <map>
#include <string>
#include <string_view>

#include "backend/pkg/setup/wizard/progress.h"
#include "base/http/client.h"

namespace tovak::setup {

struct JoinPlan {
  std::string id;
  std::string member_name;
  std::string type;  // The component it is for; empty fits any.
  std::map<std::string, std::string> configs;
  std::string cert;
  std::string key;
  std::string token;
  std::string version;
  std::string docker_digest;

  static constexpr auto kFields = json::Fields(
      json::Field("id", &JoinPlan::id), json::Field("member-name", &JoinPlan::member_name),
      json::Field("type", &JoinPlan::type),
      json::Field("configs", &JoinPlan::configs).NullIfEmpty(),
      json::Field("cert", &JoinPlan::cert), json::Field("key", &JoinPlan::key),
      json::Field("token", &JoinPlan::token), json::Field("version", &JoinPlan::version),
      json::Field("docker_digest", &JoinPlan::docker_digest));
};

// "tenant" and "plan_id"; empty unless the token has exactly one "@".
std::map<std::string, std::string> parseTokenFormat(std::string_view token);

inline constexpr ErrorKind kErrTokenFormat{"invalid token format (expected: tenant@plan_id)"};

// Errors are worded for the operator. All but kErrTokenFormat are the plan service's fault.
Result<JoinPlan> FetchJoinPlan(const Context& ctx, const http::Client& client,
                               const std::string& token, const std::string& component);

// A made-up plan for development, with a key pair of its own.
Result<JoinPlan> getMockJoinPlan(const std::string& token, const std::string& component, Time now);

// What to store of the plan. Fails, for the operator, when it is for another component.
Result<ProvisioningData> AcceptJoinPlan(const JoinPlan& plan, const std::string& token,
                                        const std::string& component, Time now);

}  // namespace tovak::setup
