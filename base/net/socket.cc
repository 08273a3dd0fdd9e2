/*
 * Wraps the system's stream socket calls so that waiting obeys a Context and failures carry the
 * kinds of conn.h. Nearly all waiting goes through await, which polls the descriptors together
 * with the context's own; reads and writes try the call first and wait only on EAGAIN. Dialling
 * turns a host into Endpoint values, starts non-blocking connects and collects their outcome
 * later. Look-ups block, so they run on a thread of their own that a cancelled caller abandons.
 * Listening goes through listenOn, where options and file mode must be settled before clients can
 * connect.
 */
#include "base/net/socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <thread>

#include "base/sync/signal.h"
#include "base/text/text.h"

namespace tovak::net {
namespace {

// Given wherever a descriptor is made here. Non-blocking mode is what lets connect return with
// EINPROGRESS, and accept4 return when the connection that poll reported is already gone.
constexpr int kSocketFlags = SOCK_NONBLOCK | SOCK_CLOEXEC;
// The head start of each address over the next, so that a dead route costs little.
constexpr Duration kDialStagger = 300ms;
// For troubles that poll cannot wait out: a unix listener with a full backlog, and an accept that
// fails while the connection stays queued.
constexpr Duration kRetryPause = 20ms;
constexpr Duration kAcceptedKeepAlive = 15s;

// Adds the kinds that conn.h promises. Being cancelled is no fault of the network.
Error classify(const Error& error) {
  if (error.Is(kErrCanceled)) return error;
  // The deadline's wording is replaced by that of a timeout inside the message, so any text
  // wrapped around it stays.
  if (error.Is(kErrDeadlineExceeded)) {
    return error
        .Reword(
            text::ReplaceAll(error.message(), kErrDeadlineExceeded.message, kErrTimeout.message))
        .Mark(kErrTimeout)
        .Mark(kErrNetwork);
  }
  // ETIMEDOUT from the kernel, as when a peer stops answering, counts as a timeout just as a
  // passed deadline does.
  return (error.Errno() == ETIMEDOUT ? error.Mark(kErrTimeout) : error).Mark(kErrNetwork);
}

template <typename T>
Result<T> classified(Result<T> result) {
  if (!result) return Fail(classify(result.error()));
  return result;
}

// Reads errno, so it must come straight after the failed call, before anything else can change it.
Failure failCall(std::string_view call) { return Fail(classify(Error::FromErrno().Wrap(call))); }

// Waits until one of `watched` has events, and says whether that was in time. The last entry is
// for the context.
Result<bool> await(const Context& ctx, std::span<pollfd> watched, std::optional<Duration> timeout) {
  // The end is fixed once, so that further rounds of the loop do not lengthen the wait.
  std::optional<Instant> until;
  if (timeout) until = SystemClock().Monotonic() + *timeout;
  while (true) {
    watched.back() = {.fd = ctx.fd(), .events = POLLIN};
    int milliseconds = -1;
    if (until) {
      // Rounded up, since 0.4 ms cut down to 0 would end the wait early. An end already past gives
      // 0, which polls once without waiting.
      milliseconds = static_cast<int>(std::clamp<int64_t>(
          std::chrono::ceil<std::chrono::milliseconds>(*until - SystemClock().Monotonic()).count(),
          0, INT_MAX));
    }
    const int limit = ctx.PollLimit(milliseconds);
    const int ready = os::Retry([&] { return poll(watched.data(), watched.size(), limit); });
    if (ready < 0) return failCall("poll");
    // Checked before the result is used, so a context that has ended wins over a descriptor that
    // is ready.
    TRY(classified(ctx.Check()));
    // Running out counts as the caller's timeout only if the context did not change the limit.
    // With 300 ms left and a limit of 100, an empty poll goes round again with about 200 left.
    if (ready > 0 || limit == milliseconds) return ready > 0;
  }
}

// For a single descriptor; the second entry is left for the context.
Result<bool> await(const Context& ctx, int fd, short events, std::optional<Duration> timeout = {}) {
  pollfd watched[2] = {{.fd = fd, .events = events}};
  return await(ctx, watched, timeout);
}

// A socket address of any family.
struct Endpoint {
  // Zeroed, which is AF_UNSPEC: until a call fills it in, there is no IP, the port is 0 and the
  // text is empty.
  sockaddr_storage storage{};
  // Starts as the room available, which getpeername and accept4 need to be told, and becomes the
  // length of the address they wrote.
  socklen_t size = sizeof storage;

  static Endpoint Of(const Ip& ip, uint16_t port) {
    Endpoint endpoint;
    if (ip.IsV4()) {
      auto& in = endpoint.as<sockaddr_in>() = {.sin_family = AF_INET, .sin_port = htons(port)};
      std::memcpy(&in.sin_addr, ip.bytes().data(), sizeof in.sin_addr);
      endpoint.size = sizeof in;
    } else {
      auto& in = endpoint.as<sockaddr_in6>() = {.sin6_family = AF_INET6, .sin6_port = htons(port)};
      std::memcpy(&in.sin6_addr, ip.bytes().data(), sizeof in.sin6_addr);
      endpoint.size = sizeof in;
    }
    return endpoint;
  }

  static Result<Endpoint> OfPath(std::string_view path) {
    Endpoint endpoint{.size = sizeof(sockaddr_un)};
    auto& un = endpoint.as<sockaddr_un>() = {.sun_family = AF_UNIX};
    // One byte must remain for the terminating NUL, which the zeroed structure supplies. A NUL
    // within the path would cut it short, so that another file would be used.
    if (path.empty() || path.size() >= sizeof un.sun_path || path.contains('\0')) {
      return Fail(Error::FromErrno(EINVAL));
    }
    path.copy(un.sun_path, path.size());
    return endpoint;
  }

  template <typename T = sockaddr>
  T& as() {
    return reinterpret_cast<T&>(storage);
  }

  std::optional<Ip> ip() {
    auto from = [](const auto& raw) {
      return Ip::FromBytes({reinterpret_cast<const uint8_t*>(&raw), sizeof raw});
    };
    if (storage.ss_family == AF_INET) return from(as<sockaddr_in>().sin_addr);
    if (storage.ss_family == AF_INET6) return from(as<sockaddr_in6>().sin6_addr);
    return std::nullopt;
  }

  // Both IP families keep it in the same place.
  int port() { return ip() ? ntohs(as<sockaddr_in>().sin_port) : 0; }

  std::string ToString() {
    if (const auto address = ip()) return JoinHostPort(address->ToString(), port());
    return storage.ss_family == AF_UNIX ? as<sockaddr_un>().sun_path : "";
  }
};

// Of no family when the socket has no such end.
Endpoint endOf(int fd, int (*query)(int, sockaddr*, socklen_t*)) {
  Endpoint endpoint;
  // The result is not looked at: on failure the storage stays zeroed, and so of no family.
  query(fd, &endpoint.as(), &endpoint.size);
  return endpoint;
}

// A refused option is ignored: the socket works on without it.
void setOption(int fd, int level, int name, int value) {
  setsockopt(fd, level, name, &value, sizeof value);
}

void tuneTcp(int fd, Duration keep_alive) {
  // Small writes go out at once instead of waiting for earlier data to be acknowledged.
  setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  if (keep_alive <= 0s) return;
  // The kernel takes whole seconds from 1 to 32767. So 500 ms, which divides to 0, becomes 1, and
  // 1500 ms becomes 1 too.
  const int seconds = static_cast<int>(std::clamp<int64_t>(keep_alive / 1s, 1, SHRT_MAX));
  setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, seconds);
  setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, seconds);
}

Result<os::Fd> openSocket(const Endpoint& endpoint) {
  os::Fd fd(socket(endpoint.storage.ss_family, SOCK_STREAM | kSocketFlags, 0));
  if (!fd) return failCall("socket");
  return fd;
}

Context limited(const Context& ctx, Duration timeout) {
  return timeout > 0s ? Context(ctx.WithTimeout(timeout)) : ctx;
}

Result<std::vector<Ip>> resolveBlocking(const std::string& host) {
  // Without a socket type, getaddrinfo would list each address once for every type.
  const addrinfo hints{.ai_socktype = SOCK_STREAM};
  addrinfo* found = nullptr;
  const int code = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  // Only with this code does errno hold the cause.
  if (code == EAI_SYSTEM) return Fail(Error::FromErrno());
  if (code == EAI_AGAIN) return Fail("temporary failure in name resolution");
  if (code != 0) return Fail(kErrNoSuchHost);
  std::vector<Ip> ips;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    Endpoint endpoint;
    std::memcpy(&endpoint.storage, entry->ai_addr, entry->ai_addrlen);
    if (const auto ip = endpoint.ip()) ips.push_back(*ip);
  }
  freeaddrinfo(found);
  if (ips.empty()) return Fail(kErrNoSuchHost);
  return ips;
}

Result<std::string> reverseBlocking(const Ip& ip) {
  Endpoint endpoint = Endpoint::Of(ip, 0);
  char name[NI_MAXHOST];
  // NI_NAMEREQD makes an address without a name fail, where otherwise its digits would come back
  // as the name.
  if (getnameinfo(&endpoint.as(), endpoint.size, name, sizeof name, nullptr, 0, NI_NAMEREQD) != 0) {
    return Fail(kErrNoSuchHost);
  }
  return name;
}

// The resolver cannot be interrupted, so it gets a thread that can be left behind. That thread owns
// all it touches, which is why it alone may be detached.
template <typename T>
Result<T> askResolver(const Context& ctx, std::function<Result<T>()> ask) {
  TRY(ctx.Check());
  // Shared with the thread, which may still write the answer after this call has returned.
  const auto answer = std::make_shared<Result<T>>();
  const Signal answered;
  std::thread resolver;
  try {
    // Captures by value, so nothing refers to this stack frame. The answer is written before the
    // signal fires, so whoever has seen the signal can read it.
    resolver = std::thread([=] {
      *answer = ask();
      answered.Fire();
    });
  } catch (const std::system_error& error) {
    return Fail(Error::FromErrno(error.code().value()));
  }
  if (!answered.Wait(ctx)) {
    // A thread must be joined or detached before its object is destroyed, or the process
    // terminates. Once it is detached, the answer is not read here, as it may be written at any
    // time.
    resolver.detach();
    return Fail(ctx.Check().error());
  }
  resolver.join();
  return *answer;
}

Result<std::vector<Ip>> resolve(const Context& ctx, std::string host) {
  // getaddrinfo takes a C string, so "a\0b" would look up "a" and answer for the wrong name.
  if (host.contains('\0')) return Fail(kErrNoSuchHost);
  return askResolver<std::vector<Ip>>(ctx, [host] { return resolveBlocking(host); });
}

// The endpoints of "host:port", with `no_host` in place of an empty host.
Result<std::vector<Endpoint>> endpointsOf(const Context& ctx, std::string_view address,
                                          std::string_view no_host) {
  const auto [host, port_text] = TRY(SplitHostPort(address));
  // An empty port, as in "host:", means 0.
  const auto port = text::ToInt<uint16_t>(port_text.empty() ? "0" : port_text);
  if (!port) return Fail("address {}: invalid port", address);
  std::vector<Endpoint> endpoints;
  for (const Ip& ip : TRY(LookupHost(ctx, host.empty() ? no_host : host))) {
    endpoints.push_back(Endpoint::Of(ip, *port));
  }
  return endpoints;
}

// The port is left to connect, which may reuse one that another destination holds.
Result<void> bindSource(int fd, const Ip& source) {
#ifdef IP_BIND_ADDRESS_NO_PORT
  const int yes = 1;
  setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &yes, sizeof yes);
#endif
  Endpoint endpoint = Endpoint::Of(source, 0);
  if (bind(fd, &endpoint.as(), endpoint.size) != 0) return failCall("bind");
  return {};
}

// Only starts the connection: EINPROGRESS counts as success, and finishConnect tells the outcome
// once poll reports the descriptor. `source` is bound first, as connect would otherwise choose the
// local address.
Result<os::Fd> beginConnect(Endpoint& endpoint, const std::optional<Ip>& source = std::nullopt) {
  auto fd = TRY(openSocket(endpoint));
  if (source) TRY(bindSource(fd.get(), *source));
  if (connect(fd.get(), &endpoint.as(), endpoint.size) != 0 && errno != EINPROGRESS) {
    return failCall("connect");
  }
  return fd;
}

Result<void> finishConnect(int fd) {
  int code = 0;
  socklen_t size = sizeof code;
  // A connect that failed also makes the descriptor ready, so only SO_ERROR tells success from
  // refusal.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size) != 0) code = errno;
  if (code != 0) return Fail(Error::FromErrno(code), "connect");
  return {};
}

// The first of `endpoints` to accept, or the error of the last to refuse.
Result<os::Fd> connectAny(const Context& ctx, std::span<Endpoint> endpoints,
                          const std::optional<Ip>& source) {
  // An attempt, its entry in `watched` and its endpoint share an index; the extra last entry is
  // the context's. Entries at -1 are ignored by poll. `endpoints` must not be empty, or there
  // would be no last error to return.
  std::vector<Result<os::Fd>> attempts;
  std::vector<pollfd> watched(endpoints.size() + 1, {.fd = -1, .events = POLLOUT});
  size_t failures = 0;
  size_t latest = 0;
  while (failures < endpoints.size()) {
    // Each round starts one more attempt while there are any left. One that fails at once goes on
    // to the next without waiting.
    if (const size_t next = attempts.size(); next < endpoints.size()) {
      latest = next;
      if (!attempts.emplace_back(beginConnect(endpoints[next], source))) {
        ++failures;
        continue;
      }
      watched[next].fd = attempts[next]->get();
    }
    const bool more = attempts.size() < endpoints.size();
    // Running out of time is no failure here, it only lets the next attempt start: three silent
    // addresses are tried at about 0, 300 and 600 ms. A refusal ends the wait sooner. After the
    // last has started, only the context limits the wait.
    TRY(await(ctx, watched, more ? std::optional(kDialStagger) : std::nullopt), "dial tcp {}",
        endpoints[latest].ToString());
    for (size_t i = 0; i < attempts.size(); ++i) {
      if (watched[i].revents == 0) continue;
      const auto connected = finishConnect(watched[i].fd);
      // The other attempts are closed as the vector is destroyed.
      if (connected) return std::move(attempts[i]);
      // Replacing the attempt closes its descriptor, so its entry must go to -1: the number may
      // soon belong to something else.
      attempts[i] = Fail(connected.error());
      watched[i].fd = -1;
      latest = i;
      ++failures;
    }
  }
  return Fail(attempts[latest].error(), "dial tcp {}", endpoints[latest].ToString());
}

Result<os::Fd> connectUnix(const Context& ctx, std::string_view path) {
  auto endpoint = TRY(Endpoint::OfPath(path));
  while (true) {
    // Checked in every round, which is what ends the retries when the context ends during the
    // pause.
    TRY(ctx.Check());
    auto fd = beginConnect(endpoint);
    // A full backlog refuses at once, and nothing tells when there is room again.
    if (fd || fd.error().Errno() != EAGAIN) return fd;
    ctx.Sleep(kRetryPause);
  }
}

// Bind makes a unix socket's file with the mode of the socket's own inode, less the umask. Setting
// that mode first leaves no moment in which the file has a wider one; changing the umask instead
// would change it for the whole process, whose other threads create files meanwhile. What the umask
// took away is given back before listen, so that no client connects while the mode is not final.
Result<void> bindWithMode(int fd, Endpoint& endpoint, mode_t mode) {
  if (fchmod(fd, mode) != 0) return failCall("fchmod");
  if (bind(fd, &endpoint.as(), endpoint.size) != 0) return failCall("bind");
  const char* path = endpoint.as<sockaddr_un>().sun_path;
  struct stat made{};
  if (stat(path, &made) != 0) return failCall("stat");
  // With mode 0660 and umask 022 the file is made 0640, and chmod brings back 0660.
  if ((made.st_mode & 07777) != mode && chmod(path, mode) != 0) return failCall("chmod");
  return {};
}

Result<os::Fd> listenOn(Endpoint endpoint, std::optional<mode_t> mode = std::nullopt) {
  auto fd = TRY(openSocket(endpoint));
  // Lets a restarted server bind while old connections of its port linger in TIME_WAIT. It has to
  // be set before bind.
  if (endpoint.ip()) setOption(fd.get(), SOL_SOCKET, SO_REUSEADDR, 1);
  // Makes "::" take IPv4 clients as well, whatever the system's default; it too must come before
  // bind.
  if (endpoint.storage.ss_family == AF_INET6) setOption(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, 0);
  if (mode) {
    TRY(bindWithMode(fd.get(), endpoint, *mode));
  } else if (bind(fd.get(), &endpoint.as(), endpoint.size) != 0) {
    return failCall("bind");
  }
  // The kernel cuts the queue down to the most it allows (net.core.somaxconn): ask for that.
  if (listen(fd.get(), INT_MAX) != 0) return failCall("listen");
  return fd;
}

}  // namespace

Result<std::pair<Socket, Socket>> Socket::Pair() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | kSocketFlags, 0, fds) != 0) return failCall("socketpair");
  return std::pair(Socket(os::Fd(fds[0])), Socket(os::Fd(fds[1])));
}

Result<size_t> Socket::Read(const Context& ctx, std::span<char> buffer) {
  TRY(classified(ctx.Check()));
  while (true) {
    // MSG_DONTWAIT keeps this from blocking even on a descriptor that was handed to the
    // constructor in blocking mode. A count of 0 is the end of the stream.
    const ssize_t count = recv(fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (count >= 0) return count;
    if (errno != EAGAIN) return failCall("read");
    TRY(await(ctx, fd(), POLLIN));
  }
}

// Sends everything or fails; after a failure, part of the data may already have gone out.
Result<void> Socket::Write(const Context& ctx, std::string_view data) {
  TRY(classified(ctx.Check()));
  while (!data.empty()) {
    // MSG_NOSIGNAL turns the SIGPIPE of a closed peer into an EPIPE error. If 4 of 10 bytes are
    // taken, the loop goes on with the other 6.
    const ssize_t count = send(fd(), data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (count >= 0) {
      data.remove_prefix(count);
    } else if (errno == EAGAIN) {
      TRY(await(ctx, fd(), POLLOUT));
    } else {
      return failCall("write");
    }
  }
  return {};
}

Result<void> Socket::CloseWrite(const Context&) {
  // Ends sending only: the peer reads the end of the stream, and Read here still works.
  if (shutdown(fd(), SHUT_WR) != 0) return failCall("shutdown");
  return {};
}

Result<void> Socket::WaitReadable(const Context& ctx, std::optional<Duration> timeout) {
  if (!TRY(await(ctx, fd(), POLLIN, timeout))) return Fail(classify(kErrTimeout));
  return {};
}

// The descriptor stays open, so its number cannot be reused while other threads still hold it.
void Socket::Shutdown() const { shutdown(fd(), SHUT_RDWR); }

bool Socket::HungUp() const {
  if (!fd_) return false;
  char first;
  // Peeking leaves the byte for Read. Waiting data gives 1, so a peer that has finished does not
  // count as hung up until its data is read; a quiet live connection gives EAGAIN.
  const ssize_t peeked = recv(fd(), &first, 1, MSG_PEEK | MSG_DONTWAIT);
  return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// A unix socket has no IP and is left as it is.
void TuneAccepted(const Socket& socket) {
  if (endOf(socket.fd(), getpeername).ip()) tuneTcp(socket.fd(), kAcceptedKeepAlive);
}

std::string Socket::LocalAddress() const { return endOf(fd(), getsockname).ToString(); }

std::string Socket::RemoteAddress() const { return endOf(fd(), getpeername).ToString(); }

std::optional<std::string> Socket::RemoteAddressIfConnected() const {
  Endpoint endpoint;
  // Unlike endOf, this looks at the result, which tells a lost connection from an unnamed unix
  // peer.
  if (getpeername(fd(), &endpoint.as(), &endpoint.size) != 0) return std::nullopt;
  return endpoint.ToString();
}

Result<std::vector<Ip>> LookupHost(const Context& ctx, std::string_view host) {
  // A literal address needs neither the resolver nor its thread.
  if (const auto ip = Ip::Parse(host)) return std::vector{*ip};
  return TRY(classified(resolve(ctx, std::string(host))), "lookup {}", host);
}

Result<std::string> LookupAddr(const Context& ctx, const Ip& ip) {
  return TRY(classified(askResolver<std::string>(ctx, [ip] { return reverseBlocking(ip); })),
             "lookup {}", ip.ToString());
}

Result<Socket> DialTcp(const Context& ctx, std::string_view address, DialOptions options) {
  // One deadline spans both steps: of 5 s, a look-up that takes 2 leaves 3 for connecting.
  const Context dial = limited(ctx, options.timeout);
  auto endpoints = TRY(classified(endpointsOf(dial, address, "127.0.0.1")), "dial tcp");
  if (options.source) {
    // A socket of one family cannot be bound to an address of the other, so those attempts could
    // only fail.
    std::erase_if(endpoints, [&](Endpoint& endpoint) {
      return endpoint.ip()->IsV4() != options.source->IsV4();
    });
    if (endpoints.empty()) {
      return Fail("dial tcp {}: no address from which {} can reach it", address,
                  options.source->ToString());
    }
  }
  auto fd = TRY(classified(connectAny(dial, endpoints, options.source)));
  tuneTcp(fd.get(), options.keep_alive);
  return Socket(std::move(fd));
}

Result<Socket> DialUnix(const Context& ctx, std::string_view path, Duration timeout) {
  return Socket(TRY(classified(connectUnix(limited(ctx, timeout), path)), "dial unix {}", path));
}

Result<Listener> Listener::Tcp(std::string_view address) {
  auto endpoints = TRY(endpointsOf({}, address, "::"), "listen tcp");
  // Of a name with both kinds of address, such as localhost, IPv4 is what every client tries.
  Endpoint endpoint = *std::ranges::min_element(endpoints, {}, &Endpoint::size);
  auto fd = listenOn(endpoint);
  if (!fd && fd.error().Errno() == EAFNOSUPPORT && endpoint.ip()->IsUnspecified()) {
    fd = listenOn(Endpoint::Of(*Ip::Parse("0.0.0.0"), endpoint.port()));
  }
  return Listener(TRY(std::move(fd), "listen tcp {}", address));
}

Result<Listener> Listener::Unix(std::string_view path, std::optional<mode_t> mode) {
  const auto endpoint = TRY(Endpoint::OfPath(path), "listen unix {}", path);
  return Listener(TRY(listenOn(endpoint, mode), "listen unix {}", path));
}

Result<Socket> Listener::Accept(const Context& ctx) {
  while (true) {
    TRY(await(ctx, fd(), POLLIN));
    Endpoint peer;
    if (os::Fd accepted(accept4(fd(), &peer.as(), &peer.size, kSocketFlags)); accepted) {
      if (peer.ip()) tuneTcp(accepted.get(), kAcceptedKeepAlive);
      return Socket(std::move(accepted));
    }
    // These concern the listening socket itself, so trying again could not help.
    if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) return failCall("accept");
    // EAGAIN means that the connection is gone or was taken by another, so polling resumes at
    // once. After other errors, such as a lack of descriptors, it may still be queued and poll
    // would return immediately; the pause keeps the loop from spinning.
    if (errno != EAGAIN) ctx.Sleep(kRetryPause);
  }
}

os::Fd Listener::TakeWaiting(std::string& address) const {
  Endpoint peer;
  os::Fd accepted(accept4(fd(), &peer.as(), &peer.size, kSocketFlags));
  // Written only on success; otherwise the caller's string stays as it was.
  if (accepted) address = peer.ToString();
  return accepted;
}

std::string Listener::Address() const { return endOf(fd(), getsockname).ToString(); }

// Asks the socket, so after listening on port 0 this is the port the kernel chose. A unix listener
// gives 0.
int Listener::Port() const { return endOf(fd(), getsockname).port(); }

}  // namespace tovak::net
