#pragma once

#include <libssh/server.h>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "backend/pkg/sshd/session.h"
#include "base/net/socket.h"

namespace tovak::sshd {

// One client, from the key exchange to its last session, all on the thread that calls Serve.
// Dropping it hangs up on the client and on its shells.
class Connection {
 public:
  // Given the wire encoding of a key that the client offers.
  using Authorizer = std::function<bool(std::string_view key)>;

  // `settings` are not referred to afterwards.
  static Result<std::unique_ptr<Connection>> Accept(ssh_bind settings, net::Socket socket,
                                                    Authorizer authorize);

  // What the server learns of a client on its way in; each is called once at most.
  struct Watcher {
    std::function<void()> spoke;  // It has said who it is, as any client does at once.
    std::function<void()> logged_in;
  };

  // Until the client leaves or `ctx` is done, or `login` is done before it has logged in.
  // `login` must be done by the time `ctx` is.
  void Serve(const Context& ctx, const Context& login, const Watcher& watcher);

  bool LoggedIn() const { return user_.has_value(); }

 private:
  Connection(std::string remote, Authorizer authorize)
      : remote_(std::move(remote)), authorize_(std::move(authorize)) {}

  void listen();
  int authenticate(const char* user, ssh_key key, char signature_state);
  ssh_channel openSession();
  bool alive() const;
  // Sleeps until there is something to do. Returns the events of the first sessions, in order.
  std::vector<pollfd> await(const Context& ctx) const;

  const std::string remote_;
  const Authorizer authorize_;
  std::optional<std::string> user_;  // Set by the login.
  ssh_server_callbacks_struct callbacks_{};
  const Owned<ssh_session, ssh_free> ssh_{ssh_new()};
  std::list<Session> sessions_;
};

}  // namespace tovak::sshd
