// TCP and unix sockets, and name look-up. Descriptors are non-blocking and close on exec, and
// writing to a peer that has gone raises no signal.

#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/net/address.h"
#include "base/net/conn.h"
#include "base/os/fd.h"

namespace tovak::net {

inline constexpr ErrorKind kErrNoSuchHost{"no such host"};

// A connected stream socket, closed by its destructor.
class Socket final : public Conn {
 public:
  Socket() = default;
  explicit Socket(os::Fd fd) : fd_(std::move(fd)) {}

  // Two unix sockets connected to each other.
  static Result<std::pair<Socket, Socket>> Pair();

  Result<size_t> Read(const Context& ctx, std::span<char> buffer) override;
  Result<void> Write(const Context& ctx, std::string_view data) override;
  Result<void> CloseWrite(const Context& ctx) override;
  Result<void> WaitReadable(const Context& ctx, std::optional<Duration> timeout) override;

  // Ends both directions, which wakes any thread that is blocked on them.
  void Shutdown() const;

  // Whether its peer will send nothing more: it has finished sending, and all that it sent has
  // been read, or the connection is broken. Never waits; a socket without a descriptor has no peer
  // to hear from.
  bool HungUp() const;

  // "ip:port", or a unix socket's path; empty when there is none.
  std::string LocalAddress() const;
  std::string RemoteAddress() const;
  // As RemoteAddress(), but none when the socket is no longer connected: a TCP client that reset
  // its connection while it waited to be accepted has left no address to read. The unnamed end of
  // a unix socket is empty, as before.
  std::optional<std::string> RemoteAddressIfConnected() const;

  int fd() const { return fd_.get(); }
  os::Fd Release() && { return std::move(fd_); }

 private:
  os::Fd fd_;
};

// Sets on a TCP connection taken by other means what Listener::Accept sets on those it takes.
void TuneAccepted(const Socket& socket);

// Fails as "lookup <host>: no such host". An IP address is its own answer.
Result<std::vector<Ip>> LookupHost(const Context& ctx, std::string_view host);
// The reverse: the name of an address.
Result<std::string> LookupAddr(const Context& ctx, const Ip& ip);

struct DialOptions {
  Duration timeout{};         // For look-up and connecting together; 0 is none.
  Duration keep_alive = 15s;  // Between TCP probes; 0 sends none.
  // The local address to connect from, with a port of the system's choosing. Only the host's
  // addresses of its family are tried.
  std::optional<Ip> source;
};

// Connects to "host:port", trying the host's addresses side by side a moment apart. An empty host
// is this machine. Fails as "dial tcp <ip:port>: connect: connection refused".
Result<Socket> DialTcp(const Context& ctx, std::string_view address, DialOptions options = {});
Result<Socket> DialUnix(const Context& ctx, std::string_view path, Duration timeout = {});

// A listening socket, closed by its destructor.
class Listener {
 public:
  // ":8080" is every interface, IPv4 and IPv6; port 0 is any free one. Fails as
  // "listen tcp <address>: bind: address already in use".
  static Result<Listener> Tcp(std::string_view address);
  // Removing a stale file before, and this one after, is up to the caller. With a `mode` the file
  // has no wider one at any moment, whatever the umask, and takes exactly that mode before anyone
  // can connect; without one it keeps what the umask leaves.
  static Result<Listener> Unix(std::string_view path, std::optional<mode_t> mode = std::nullopt);

  // Waits out passing troubles, such as a lack of descriptors.
  Result<Socket> Accept(const Context& ctx);
  // The first connection in the queue, taken at once and as it comes (TuneAccepted is the
  // caller's), with its client's address in `address` as RemoteAddress says it; none, with errno
  // saying why, when the queue is empty or it could not be taken.
  os::Fd TakeWaiting(std::string& address) const;

  std::string Address() const;
  int Port() const;
  int fd() const { return fd_.get(); }

 private:
  explicit Listener(os::Fd fd) : fd_(std::move(fd)) {}

  os::Fd fd_;
};

}  // namespace tovak::net
