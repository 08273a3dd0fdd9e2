#pragma once

#include <optional>
#include <string>

#include "backend/pkg/upstream/upstream.h"
#include "core/pkg/cmd/router/protocol/handshake.h"
#include "core/pkg/cmd/router/protocol/session.h"

namespace tovak::upstream {

namespace protocol = router::protocol;

// How long the edge may take over a handshake, an answer it owes, or taking a message.
inline constexpr Duration kExchangeTimeout = 30s;

// A connection to the edge. It stays where it is, because the TLS layer refers to the socket.
struct EdgeConn {
  explicit EdgeConn(net::Socket dialled)
      : remote(dialled.RemoteAddress()),
        socket(std::make_unique<net::Socket>(std::move(dialled))) {}

  const std::string remote;
  std::unique_ptr<net::Socket> socket;
  protocol::Handshaken tls;
};

// The control connection, which keeps the edge informed of our names and proxy-trust tokens.
class Master {
 public:
  // `conn` has negotiated a master protocol. `address` is for the log.
  Master(EdgeConn conn, std::string address, const Config& config, Clock& clock);
  Master(const Master&) = delete;
  Master& operator=(const Master&) = delete;
  ~Master() { session_.CloseMaster(); }

  // Announces us, and returns the master id.
  Result<std::string> Initiate(const Context& ctx);
  // Sends updates until the connection ends or `ctx` is done. Logs why.
  void Loop(const Context& ctx);

 private:
  Result<std::string> announce(const Context& ctx);
  Result<void> sendCertificates(const Context& ctx);
  // These two are false when the connection is to end.
  Result<bool> turn(const Context& ctx, const Context& hung_up);
  Result<bool> replaceNames(const Context& ctx);
  Result<void> updateCertificates(const Context& ctx);

  Context bounded(const Context& ctx) const { return ctx.WithTimeout(kExchangeTimeout, clock_); }
  void logErr(const Error& error) const;

  const EdgeConn conn_;
  const std::string address_;
  const Config& config_;
  Clock& clock_;
  protocol::MasterUpstream session_{*conn_.tls};
  std::string thumbprint_;  // Of the edge's certificate.
  Signal names_changed_;
  Signal certificates_changed_;  // Never fires on a connection that carries none.
};

}  // namespace tovak::upstream
