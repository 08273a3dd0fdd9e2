// Fetching the plan by which the appliance joins a cluster.

#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/json/json.h"

namespace tovak::tolvi {

struct FetchClusterConfigRequest {
  std::string token;  // "tenant@plan_id".
  std::string component;

  static constexpr auto kFields =
      json::Fields(json::Field("token", &FetchClusterConfigRequest::token),
                   json::Field("component", &FetchClusterConfigRequest::component));
};

struct ClusterConfigResponse {
  std::string member_name;
  std::optional<std::string> fetched_at;
  std::optional<std::map<std::string, std::string>> configs;
  std::optional<std::string> version;
  std::optional<std::string> key;
  std::optional<std::string> cert;

  static constexpr auto kFields =
      json::Fields(json::Field("member_name", &ClusterConfigResponse::member_name),
                   json::Field("fetched_at", &ClusterConfigResponse::fetched_at).Defaulted(),
                   json::Field("configs", &ClusterConfigResponse::configs).Defaulted(),
                   json::Field("version", &ClusterConfigResponse::version).Defaulted(),
                   json::Field("key", &ClusterConfigResponse::key),
                   json::Field("cert", &ClusterConfigResponse::cert));
};

}  // namespace tovak::tolvi
