// The client's connections: how one is made, and where it waits between requests. Private to this
// folder.

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/http/client.h"
#include "base/http/wire.h"
#include "base/net/socket.h"
#include "base/sync/guarded.h"

namespace tovak::http {

// The way to a server.
struct Route {
  net::Url target;
  std::optional<net::Url> proxy;

  bool Tunnelled() const { return proxy && target.scheme == "https"; }
  // Whether the proxy itself reads the requests.
  bool Relayed() const { return proxy && !Tunnelled(); }
  // The same for routes that can share a connection. A pool serves one client, whose names and
  // roots to verify do not change, so the route is all that decides whom a connection trusts.
  std::string Key() const;
  void AuthorizeAtProxy(Headers& headers) const;
};

// The certificate that a new handshake would present now, as a digest that is empty for none. It
// asks the client's callback once, when first needed.
class Presenting {
 public:
  explicit Presenting(const std::function<std::optional<net::KeyPair>()>& certificate)
      : certificate_(certificate) {}

  const std::string& Digest();
  static std::string DigestOf(const std::optional<net::KeyPair>& pair);

 private:
  const std::function<std::optional<net::KeyPair>()>& certificate_;
  std::optional<std::string> digest_;
};

// A socket with all that a route lays over it: TLS to the proxy, its tunnel, TLS to the server.
class Link {
 public:
  static Result<std::unique_ptr<Link>> Open(const Context& ctx, const Route& route,
                                            const ClientOptions& options);

  // Whether a request that would present `current` may go out on this link. A server hears the
  // certificate only in the handshake that asks for it, and then for the life of the connection;
  // none is a certificate too. A link that no server asked speaks for nobody, and so for anybody.
  bool SpeaksFor(Presenting& current) const;

  net::Conn& conn() { return layers_.empty() ? static_cast<net::Conn&>(socket_) : *layers_.back(); }
  wire::Reader& reader() { return *reader_; }

 private:
  Result<void> reach(const Context& ctx, const net::Url& peer, const net::TlsOptions& tls,
                     const ClientOptions& options);
  Result<void> tunnel(const Context& ctx, const Route& route, const ClientOptions& options);
  Result<void> secure(const Context& ctx, const net::TlsOptions& tls, Duration timeout);

  net::Socket socket_;
  std::vector<std::unique_ptr<net::TlsConn>> layers_;
  std::optional<wire::Reader> reader_;
  // What each handshake that asked for our certificate was given.
  std::vector<std::string> presented_;
};

class LinkPool {
 public:
  // The most recent idle link of a route that still looks alive and speaks for `current`, or
  // null. Links that speak for another certificate are closed: that one has been replaced.
  std::unique_ptr<Link> Take(const std::string& key, Presenting& current);
  void Put(std::string key, std::unique_ptr<Link> link);

 private:
  std::unique_ptr<Link> takeIdle(const std::string& key);

  struct Idle {
    std::string key;
    Instant since;
    std::unique_ptr<Link> link;
  };
  Guarded<std::vector<Idle>> idle_;  // Oldest first.
};

// Runs one stage of a request under its own time-out, which fails with `message`.
template <typename Stage>
auto Within(const Context& ctx, Duration timeout, std::string_view message, Stage stage) {
  if (timeout <= 0s) return stage(ctx);
  const Context limited = ctx.WithTimeout(timeout);
  auto result = stage(limited);
  if (!result && limited.Done() && !ctx.Done()) {
    result = Fail(result.error().Reword(std::string(message)));
  }
  return result;
}

}  // namespace tovak::http
