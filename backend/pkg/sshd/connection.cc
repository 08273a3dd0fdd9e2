#include "backend/pkg/sshd/connection.h"

namespace tovak::sshd {

Result<std::unique_ptr<Connection>> Connection::Accept(ssh_bind settings, net::Socket socket,
                                                       Authorizer authorize) {
  std::unique_ptr<Connection> connection(
      new Connection(socket.RemoteAddress(), std::move(authorize)));
  const ssh_session ssh = connection->ssh_.get();
  if (ssh == nullptr) return Fail(Error::FromErrno(ENOMEM));
  const int accepted = ssh_bind_accept_fd(settings, ssh, socket.fd());
  // The library may have taken the descriptor even when it fails.
  if (ssh_get_fd(ssh) == socket.fd()) (void)std::move(socket).Release().Release();
  if (accepted != SSH_OK) return Fail("{}", ssh_get_error(settings));
  connection->listen();
  return connection;
}

// What has no callback is refused: other ways to log in, and forwarding in either direction.
void Connection::listen() {
  ssh_callbacks_init(&callbacks_);
  callbacks_.userdata = this;
  callbacks_.auth_pubkey_function = [](ssh_session, const char* user, ssh_key key,
                                       char signature_state, void* self) {
    return static_cast<Connection*>(self)->authenticate(user, key, signature_state);
  };
  callbacks_.channel_open_request_session_function = [](ssh_session, void* self) {
    return static_cast<Connection*>(self)->openSession();
  };
  ssh_set_server_callbacks(ssh_.get(), &callbacks_);
  ssh_set_auth_methods(ssh_.get(), SSH_AUTH_METHOD_PUBLICKEY);
  ssh_set_blocking(ssh_.get(), 0);
}

int Connection::authenticate(const char* user, ssh_key key, char signature_state) {
  if (!authorize_(WireEncoding(key))) return SSH_AUTH_DENIED;
  // Unsigned, the client merely asks whether the key would do. Anyone can know a public key.
  if (signature_state == SSH_PUBLICKEY_STATE_NONE) return SSH_AUTH_SUCCESS;
  if (signature_state != SSH_PUBLICKEY_STATE_VALID) return SSH_AUTH_DENIED;
  user_ = user;
  return SSH_AUTH_SUCCESS;
}

ssh_channel Connection::openSession() {
  const ssh_channel channel = user_ ? ssh_channel_new(ssh_.get()) : nullptr;
  if (channel != nullptr) {
    sessions_.emplace_back(channel, fmt::format("user={} remote={}", *user_, remote_));
  }
  return channel;
}

void Connection::Serve(const Context& ctx, const Context& login, const Watcher& watcher) {
  int keyed = SSH_AGAIN;
  bool spoke = false;
  while (!login.Done()) {
    keyed = ssh_handle_key_exchange(ssh_.get());
    if (!spoke && ssh_get_clientbanner(ssh_.get()) != nullptr) {
      spoke = true;
      watcher.spoke();
    }
    if (keyed != SSH_AGAIN) break;
    await(login);
  }

  while (keyed == SSH_OK && !ctx.Done() && alive()) {
    if (!LoggedIn() && login.Done()) return;
    const std::vector<pollfd> polled = await(LoggedIn() ? ctx : login);
    const bool before = LoggedIn();
    ssh_execute_message_callbacks(ssh_.get());
    if (!before && LoggedIn()) watcher.logged_in();
    for (size_t i = 0; Session & session : sessions_) {
      session.Step(i < polled.size() ? polled[i++].revents : 0);
    }
    sessions_.remove_if([](const Session& session) { return session.Over(); });
  }
}

bool Connection::alive() const {
  return ssh_is_connected(ssh_.get()) &&
         (ssh_get_status(ssh_.get()) & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0;
}

std::vector<pollfd> Connection::await(const Context& ctx) const {
  std::vector<pollfd> watched;
  std::optional<Duration> timeout;
  for (const Session& session : sessions_) {
    watched.push_back(session.Interest());
    if (const auto own = session.Patience()) timeout = std::min(*own, timeout.value_or(*own));
  }
  const bool sending = ssh_get_status(ssh_.get()) & SSH_WRITE_PENDING;
  const short events = sending ? POLLIN | POLLOUT : POLLIN;
  watched.push_back({.fd = ssh_get_fd(ssh_.get()), .events = events});
  watched.push_back({.fd = ctx.fd(), .events = POLLIN});
  poll(watched.data(), watched.size(), timeout ? static_cast<int>(*timeout / 1ms) : -1);
  watched.resize(sessions_.size());
  return watched;
}

}  // namespace tovak::sshd
