#pragma once

#include <string>

#include "base/http/router.h"

namespace tovak::daemon {

class Daemon;

// The operators' API and the web console. There is no login and any origin may call it: who can
// reach it is for the firewall to decide.
class Server {
 public:
  // The routes are fixed here, by the services that the daemon has.
  explicit Server(Daemon& daemon);

  // Serves until the context is done, or the listener fails.
  Result<void> Start(const Context& ctx, const std::string& address) const;

 private:
  void corsMiddleware(http::Request& request, http::ResponseWriter& reply) const;

  http::Router router_{{.clean_paths = true, .redirect_prefixes = true}};
  bool vozida_proxy_;
};

}  // namespace tovak::daemon
