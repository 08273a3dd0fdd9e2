#include "base/http/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>

#include "base/http/door.h"
#include "base/os/limits.h"

namespace tovak::http {

void DoorGauges::Waits(const net::Socket& socket, std::optional<int> rank) {
  const std::lock_guard lock(mutex_);
  if (rank) {
    const bool began = waits_.insert_or_assign(&socket, Wait{socket.RemoteAddress(), *rank}).second;
    if (began) ++waiting;
  } else if (waits_.erase(&socket) != 0) {
    --waiting;
  }
}

std::map<std::string, int> DoorGauges::WaitingClients() const {
  const std::lock_guard lock(mutex_);
  std::map<std::string, int> clients;
  for (const auto& [socket, wait] : waits_) clients.emplace(wait.client, wait.rank);
  return clients;
}

namespace {

// What each connection may cost: its socket, an eventfd for its handler to wait on, what the
// handler opens on its behalf (a file, a proxied socket), and a tunnel's two sockets and their
// eventfds in front of it.
constexpr size_t kDescriptorsPerConnection = 8;
constexpr size_t kLeastConnections = 16;
constexpr size_t kMostConnections = 4096;

}  // namespace

size_t DefaultMaxConnections() {
  return std::clamp(os::DescriptorLimit() / kDescriptorsPerConnection, kLeastConnections,
                    kMostConnections);
}

Result<void> Serve(const Context& ctx, net::Listener& listener, const Handler& handler,
                   const ServerOptions& options) {
  os::Fd epoll(epoll_create1(EPOLL_CLOEXEC));
  if (!epoll) return FailErrno("epoll_create");
  // An HTTP client speaks first. Over TCP, the kernel hands a connection to the door only once its
  // first bytes have come (or, for one that stays silent, after a second), so that most requests
  // are whole when the door first looks. A unix socket has no such option, and needs none.
  constexpr int kSilentSeconds = 1;
  (void)setsockopt(listener.fd(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &kSilentSeconds,
                   sizeof kSilentSeconds);
  return Door(ctx, listener, handler, options, std::move(epoll)).Run();
}

}  // namespace tovak::http
