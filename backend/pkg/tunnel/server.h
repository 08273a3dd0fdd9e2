#pragma once

#include <memory>
#include <string>

#include "backend/pkg/tunnel/roster.h"
#include "base/net/socket.h"
#include "base/net/tls.h"
#include "core/pkg/cmd/router/router.h"

namespace tovak::tunnel {

// The tunnel reaches the local API from this loopback address, and from no other, so that the API
// can tell a remote user from a program on the machine, which connects from 127.0.0.1 or ::1
// unless it binds an address of its own.
inline constexpr char kBridgeSourceAddress[] = "127.0.0.2";

// Answers bridged connections: a TLS handshake, one proxy request, and then a pipe to the local API
// or to SSH. It has no listening socket; all it serves was dialled out by the connector.
//
// Its calls take two contexts. The end of `ctx` turns away whoever has not finished the handshake,
// while those who have go on until `lifetime` is done.
//
// It serves a bounded number of connections at once, half as many again as the local API, so that
// those who hold connections without using them leave descriptors for the connector's dials and
// room for other users (see Roster for who gives way).
class Server {
 public:
  struct Options {
    net::TlsOptions tls_config;  // `server_name` is the name to subscribe under.
    std::string local_http_addr;
    bool appliance_mode = false;
    size_t max_connections = 0;  // 0 is half as many again as the local API serves.
  };

  explicit Server(Options options, Clock& clock = SystemClock());

  // Fires `ready` once subscribed. Returns when `ctx` is done and the last connection has ended.
  void Serve(const Context& ctx, const Context& lifetime, router::Router& router,
             const Signal& ready) const;

  // With a member, the connection gives way as its roster says.
  Result<void> ServeConn(const Context& ctx, const Context& lifetime, net::Conn& conn,
                         Roster::Member* member = nullptr) const;

  // The address to dial for a request; only the API and SSH have one.
  Result<std::string> ResolveTarget(const std::string& network, const std::string& address) const;

 private:
  Result<std::unique_ptr<net::TlsConn>> handshake(const Context& ctx, net::Conn& conn) const;
  Result<void> proxy(const Context& ctx, net::Conn& client) const;

  Options options_;
  Clock& clock_;
};

}  // namespace tovak::tunnel
