/*
 * Opens the connection that a route calls for and keeps it for later requests once it is idle.
 * Link::Open stacks the layers from the bottom up: reach makes the socket and any TLS to the first
 * peer, and for a tunnelled route tunnel and secure follow. Each step talks through conn(), the
 * topmost layer so far, so their order is fixed. Each certificate given in a handshake is noted as
 * a digest, which LinkPool compares with the present one before it hands a link out again.
 */
#include "base/http/link.h"

#include "base/crypto/hash.h"

namespace tovak::http {
namespace {

// Counts the links of all routes together, not of each key.
constexpr size_t kMaxIdleLinks = 8;
// Checked when a link is looked for; no timer closes links in between.
constexpr Duration kMaxIdleTime = 90s;
// A proxy that accepts and then says nothing must not hold a client that has no overall limit.
constexpr Duration kTunnelTimeout = 1min;

Result<net::Socket> dial(const Context& ctx, std::string address, const ClientOptions& options) {
  // A unix socket takes the place of any address, and `dial_address` is then not asked.
  if (!options.unix_socket.empty()) {
    return net::DialUnix(ctx, options.unix_socket, options.dial_timeout);
  }
  if (options.dial_address) address = options.dial_address(address);
  return net::DialTcp(ctx, address,
                      {.timeout = options.dial_timeout, .keep_alive = options.keep_alive});
}

}  // namespace

// The target is part of the key even when a proxy relays the requests, so two servers behind one
// proxy do not share a link.
std::string Route::Key() const {
  return fmt::format("{}://{} {}", target.scheme, target.Address(), proxy ? proxy->ToString() : "");
}

void Route::AuthorizeAtProxy(Headers& headers) const {
  if (!proxy || !proxy->user) return;
  headers.Set("Proxy-Authorization",
              BasicAuth(proxy->user->name, proxy->user->password.value_or("")));
}

const std::string& Presenting::Digest() {
  // The optional tells "not asked yet" from the empty digest that stands for no certificate, so
  // the callback is not asked again after answering none.
  if (!digest_) digest_ = DigestOf(certificate_ ? certificate_() : std::nullopt);
  return *digest_;
}

std::string Presenting::DigestOf(const std::optional<net::KeyPair>& pair) {
  if (!pair) return "";
  crypto::Hasher hasher;
  hasher.Update(pair->certificate_pem);
  hasher.Update("\n");
  // The key counts too: a pair with the same certificate text and another key text gets another
  // digest.
  hasher.Update(pair->key_pem);
  return hasher.FinishHex();
}

Result<std::unique_ptr<Link>> Link::Open(const Context& ctx, const Route& route,
                                         const ClientOptions& options) {
  // The link is on the heap from the start because the callback below keeps its address, which
  // stays the same when the pointer is returned.
  auto link = std::make_unique<Link>();
  net::TlsOptions tls = options.tls;
  if (tls.server_name.empty()) tls.server_name = route.target.Hostname();
  // Each session calls this within its handshake only, while the link is being made.
  tls.certificate = [link = link.get(), certificate = options.tls.certificate] {
    auto pair = certificate ? certificate() : std::nullopt;
    link->presented_.push_back(Presenting::DigestOf(pair));
    return pair;
  };
  if (route.proxy) {
    // Copied after the callback was set, so a certificate given to the proxy is noted as well. The
    // proxy is verified under its own name, and `check_peer` is left for the server's handshake.
    net::TlsOptions proxy_tls = tls;
    proxy_tls.server_name = route.proxy->Hostname();
    proxy_tls.check_peer = nullptr;
    TRY(link->reach(ctx, *route.proxy, proxy_tls, options), "proxyconnect tcp");
  } else {
    TRY(link->reach(ctx, route.target, tls, options));
  }
  if (route.Tunnelled()) {
    TRY(Within(ctx, kTunnelTimeout, "timeout awaiting the proxy's answer",
               [&](const Context& ctx) { return link->tunnel(ctx, route, options); }),
        "proxyconnect tcp");
    TRY(link->secure(ctx, tls, options.handshake_timeout));
  }
  // Made last, when conn() is the final layer; a reader made earlier would sit below the TLS that
  // was added after it.
  link->reader_.emplace(link->conn());
  return link;
}

Result<void> Link::reach(const Context& ctx, const net::Url& peer, const net::TlsOptions& tls,
                         const ClientOptions& options) {
  socket_ = TRY(dial(ctx, peer.Address(), options));
  return peer.scheme == "https" ? secure(ctx, tls, options.handshake_timeout) : Result<void>();
}

Result<void> Link::tunnel(const Context& ctx, const Route& route, const ClientOptions& options) {
  Headers headers{{"Host", route.target.Address()}};
  if (!options.user_agent.empty()) headers.Add("User-Agent", options.user_agent);
  route.AuthorizeAtProxy(headers);
  std::string request = fmt::format("CONNECT {} HTTP/1.1\r\n", route.target.Address());
  wire::AppendFields(request, headers);
  TRY(conn().Write(ctx, request));
  // The server is silent until we begin the handshake, so this reader swallows nothing of its.
  const auto answer = TRY(wire::Reader(conn()).ReadResponse(ctx, /*bodiless=*/true));
  // Any 2xx opens the tunnel. A 407 gives 4 here and fails, with the proxy's status and reason as
  // the error's text.
  if (answer.status / 100 == 2) return {};
  return Fail(Error(net::kErrNetwork, fmt::format("{} {}", answer.status, answer.reason)));
}

Result<void> Link::secure(const Context& ctx, const net::TlsOptions& tls, Duration timeout) {
  auto handshake = [&](const Context& ctx) { return net::TlsConn::Client(ctx, conn(), tls); };
  // The handshake runs over the old top layer before the new one is added. An https server behind
  // an https proxy thus ends with two layers, the server's on top of the proxy's. A failed
  // handshake adds none.
  layers_.push_back(TRY(Within(ctx, timeout, "TLS handshake timeout", handshake)));
  return {};
}

bool Link::SpeaksFor(Presenting& current) const {
  // With nothing presented this is true without asking for the digest, so the client's callback is
  // not run.
  return std::ranges::all_of(presented_,
                             [&](const std::string& given) { return given == current.Digest(); });
}

std::unique_ptr<Link> LinkPool::Take(const std::string& key, Presenting& current) {
  // The certificate is asked for outside the lock, and a link that does not fit is closed there.
  while (auto link = takeIdle(key)) {
    if (link->SpeaksFor(current)) return link;
  }
  return nullptr;
}

std::unique_ptr<Link> LinkPool::takeIdle(const std::string& key) {
  const auto idle = idle_.Lock();
  // Clears out stale links of every route, not only those of `key`.
  std::erase_if(*idle, [](const Idle& entry) {
    // An idle link has nothing to read but its end.
    return SystemClock().Since(entry.since) > kMaxIdleTime ||
           entry.link->conn().WaitReadable({}, 0s).has_value();
  });
  const auto found = std::ranges::find(idle->rbegin(), idle->rend(), key, &Idle::key);
  if (found == idle->rend()) return nullptr;
  auto link = std::move(found->link);
  // A reverse iterator's base lies one past its element, so the next one's base is the element
  // itself: if the last of three was found, this erases index 2.
  idle->erase(std::next(found).base());
  return link;
}

void LinkPool::Put(std::string key, std::unique_ptr<Link> link) {
  const auto idle = idle_.Lock();
  // The front is the oldest, whatever its route. Links are added one at a time and only here, so
  // the size cannot pass the limit.
  if (idle->size() == kMaxIdleLinks) idle->erase(idle->begin());
  idle->push_back({std::move(key), SystemClock().Monotonic(), std::move(link)});
}

}  // namespace tovak::http
