#pragma once

#include <mutex>
#include <string>

#include "backend/cmd/korvend/daemon/supervision.h"
#include "base/http/router.h"
#include "base/net/socket.h"

namespace tovak::daemon {

// The API through which the main component steers its sub-components and its own upgrade. Only
// korvend's own user can reach the socket. Safe for any thread.
class IPCServer {
 public:
  IPCServer(const Context& ctx, std::string socket_path, Supervision& supervision);

  // Returns with the socket bound. A failure is logged, and left to the next call.
  void ensureIPCServerRunning();
  // For good. Waits for the requests in progress.
  void Stop() { tasks_.Stop(); }

  const std::string& GetSocketPath() const { return socket_path_; }

 private:
  Result<void> Start();
  Result<net::Listener> listen() const;
  void serve(const Context& ctx, net::Listener& listener);

  supervisor::Supervisor* supervisorOrReply(http::ResponseWriter& reply) const;
  void handleListSubComponents(http::Request& request, http::ResponseWriter& reply);
  void handleSubComponents(http::Request& request, http::ResponseWriter& reply);
  void handleVersionCurrent(http::Request& request, http::ResponseWriter& reply);
  void handleVersionAvailable(http::Request& request, http::ResponseWriter& reply);
  void handleUpgradeRequest(http::Request& request, http::ResponseWriter& reply);

  const Context ctx_;
  const std::string socket_path_;
  Supervision& supervision_;
  http::Router router_{{.clean_paths = true}};
  std::mutex start_mutex_;
  std::atomic<bool> serving_ = false;
  TaskGroup tasks_;
};

}  // namespace tovak::daemon
