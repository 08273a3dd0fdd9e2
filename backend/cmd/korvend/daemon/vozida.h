#pragma once

#include <atomic>
#include <string>

#include "backend/pkg/vozidaclient/client.h"
#include "base/http/client.h"
#include "base/http/handler.h"

namespace tovak::daemon {

// Whether a request comes from a program on this machine: over loopback, and not through the
// tunnel, whose remote users arrive from an address of their own. Only the peer's address counts,
// never a header.
bool FromThisMachine(const http::Request& request);

// Answers 403 and returns false for a request from anywhere else.
bool RequireThisMachine(const http::Request& request, http::ResponseWriter& reply);

// korvend's side of the OS agent's socket. Safe for any thread.
class Vozida {
 public:
  // An empty path is /run/vozida.sock.
  explicit Vozida(const std::string& socket_path);

  const std::string& socket_path() const { return client_.options().unix_socket; }
  const vozidaclient::VozidaJSONFunc& json() const { return json_; }

  // Asks, for up to 1.5 s, until the answer has once been yes. No answer counts as no.
  bool isOSSetupComplete(const Context& ctx);

  // Passes the consoles' requests under /api/system on, each with its whole body, and refuses
  // every other path and method with 403, as it does the text console's routes when they are asked
  // from elsewhere than this machine. This object must outlive the handler.
  http::Handler vozidaProxy();

  // Lets the holder of `key`, or nobody when it is empty, log in as the administrator. A failure is
  // logged.
  void syncApplianceSSHKey(const Context& ctx, const std::string& key) const;

 private:
  void refreshVozidaOSSetupComplete(const Context& ctx, Duration timeout);
  void invalidateVozidaOSSetupCache();

  const http::Client client_;
  const vozidaclient::VozidaJSONFunc json_;
  std::atomic<bool> os_setup_complete_ = false;
};

}  // namespace tovak::daemon
