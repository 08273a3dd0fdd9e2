// The SSH server of container deployments. It listens on loopback, where only the tunnel leads, and
// gives the holder of one key an interactive shell: no commands, subsystems or forwarding.

#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "base/sync/guarded.h"
#include "base/sync/signal.h"
#include "base/sync/task_group.h"

namespace tovak::sshd {

class Connection;

// What a client may hold before it has logged in.
struct Limits {
  // From the connection to the login.
  Duration login_grace = 60s;
  // Connections that have not logged in yet. A newcomer beyond them takes the place of one of them,
  // chosen at random among those whose clients have not said a word, if any.
  size_t unauthenticated = 32;
};

// Safe for any thread. Dropping it, once Run has returned, hangs up on the open sessions.
class Server {
 public:
  // Opens nothing. An empty `addr` is 127.0.0.1:2222; with an empty key nobody can log in yet.
  static Result<std::unique_ptr<Server>> New(std::string addr, std::string host_key_path,
                                             std::string_view authorized_key, Limits limits = {});

  // Takes a line of an authorized_keys file, or an empty text for none. It holds for later logins;
  // on failure the previous key stays.
  Result<void> SetAuthorizedKey(std::string_view line);

  // Loads or creates the host key, and serves until `ctx` is done or Stop is called.
  Result<void> Run(const Context& ctx);

  // Ends the accepting, for good, and leaves open sessions alone. May come before Run.
  void Stop() { stopped_.Cancel(); }

 private:
  Server(std::string addr, std::string host_key_path, Limits limits)
      : addr_(std::move(addr)), host_key_path_(std::move(host_key_path)), limits_(limits) {}

  // A client on its way in.
  struct Waiting {
    CancelContext drop;
    std::atomic<bool> spoke = false;
  };

  bool makeRoom();
  void admit(std::unique_ptr<Connection> client);
  bool authorize(std::string_view offered) const;

  const std::string addr_;
  const std::string host_key_path_;
  const Limits limits_;
  Guarded<std::list<Waiting>> waiting_;
  Signal room_;                          // Fired whenever one leaves `waiting_`.
  Guarded<std::string> authorized_key_;  // In its wire encoding; empty for none.
  CancelContext stopped_;
  TaskGroup connections_;
};

}  // namespace tovak::sshd
