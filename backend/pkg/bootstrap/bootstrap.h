// The one-time file with which an unattended installation presets the base domain and the way to
// the cloud.

#pragma once

#include <optional>
#include <string>

#include "backend/pkg/db/db.h"
#include "base/json/json.h"

namespace tovak::bootstrap {

struct UpstreamConfig {
  std::string mode;  // Empty leaves the stored connectivity alone.
  std::string proxy_url;
  std::string qg_address;
  std::string qg_tenant;
  std::string upstream;
  std::string upstream_sni;

  static constexpr auto kFields =
      json::Fields(json::Field("mode", &UpstreamConfig::mode),
                   json::Field("proxy_url", &UpstreamConfig::proxy_url),
                   json::Field("qg_address", &UpstreamConfig::qg_address),
                   json::Field("qg_tenant", &UpstreamConfig::qg_tenant),
                   json::Field("upstream", &UpstreamConfig::upstream),
                   json::Field("upstream_sni", &UpstreamConfig::upstream_sni));
};

struct Config {
  UpstreamConfig upstream;
  std::string base_domain;

  // Whether the mode is known and has what it needs. The values are checked as they are applied.
  Result<void> Validate() const;

  static constexpr auto kFields = json::Fields(json::Field("upstream", &Config::upstream),
                                               json::Field("base_domain", &Config::base_domain));
};

// LAUNCHER_BOOTSTRAP_CONFIG, or /config/bootstrap.json.
std::string ConfigPath();

// None when there is no file.
Result<std::optional<Config>> LoadConfig(const std::string& path);
// Renames the file to "<path>.processed".
Result<void> MarkAsProcessed(const std::string& path);

// Stores what the file asks for and marks it, unless the set-up has begun. After a failure the file
// keeps its name, so that the next start applies it again from the top.
Result<void> ProcessBootstrapConfig(db::Database& db, state::State state,
                                    const std::string& path = ConfigPath());

}  // namespace tovak::bootstrap
