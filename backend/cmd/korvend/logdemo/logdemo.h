// `korvend -log-demo-mode`: the log viewer on generated lines, to be tried without an appliance.

#pragma once

#include <string>
#include <vector>

#include "backend/pkg/paths/paths.h"
#include "base/http/handler.h"

namespace tovak::logdemo {

struct LogDemoConfig {
  int backlog_hours = 2;
  Duration log_rate = 1s;  // Between two lines of one component.
  std::vector<std::string> components = {"launcher", "ovix", "guacd", "rdp-proxy"};
  std::string http_addr = ":8080";
  std::string log_dir = paths::LogDir();
  std::string db_dir = paths::LogDBDir();
};

inline LogDemoConfig DefaultDemoConfig() { return {}; }

// Empties the log database, fills it anew, and serves until SIGINT, SIGTERM (which it catches
// itself) or the end of the context. `console` answers every path that is no route of the demo.
Result<void> RunDemoMode(const Context& ctx, const LogDemoConfig& config, http::Handler console);

}  // namespace tovak::logdemo
