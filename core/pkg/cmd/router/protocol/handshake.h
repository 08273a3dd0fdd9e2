// The TLS handshake with the edge, in which ALPN settles what a connection is for.

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/net/socket.h"
#include "base/net/tls.h"

namespace tovak::router::protocol {

inline constexpr char kSolo[] = "tq-3";
inline constexpr char kSlave[] = "tq-3.2s";
inline constexpr char kMaster32[] = "tq-3.2m";
inline constexpr char kMaster33[] = "tq-3.3m";  // Adds the exchange of proxy-trust tokens.
inline constexpr char kMaster34[] = "tq-3.4m";

using Handshaken = std::unique_ptr<net::TlsConn>;

// Told of each successful handshake, perhaps on several threads at once.
using HandshakeDurationRecorder = std::function<void(const std::string& address, Duration took)>;

struct Offer {
  bool master_slave = false;
  bool v33 = false;
  bool v34 = false;  // Counts only together with v33.
};

// Safe for any thread.
class UpstreamHandshaker {
 public:
  // `address` is what the recorder is told; by default the socket's peer.
  Result<Handshaken> Master(const Context& ctx, net::Socket& socket,
                            const std::string& address = {}) const;
  Result<Handshaken> Slave(const Context& ctx, net::Socket& socket,
                           const std::string& address = {}) const;
  Result<Handshaken> Solo(const Context& ctx, net::Socket& socket,
                          const std::string& address = {}) const;

 private:
  friend UpstreamHandshaker TLSUpstreamHandshaker(const net::TlsOptions&, Offer,
                                                  HandshakeDurationRecorder);

  Result<Handshaken> handshake(const Context& ctx, net::Socket& socket, const std::string& address,
                               const net::TlsOptions& options) const;

  std::optional<net::TlsOptions> master_, slave_;
  net::TlsOptions solo_;
  HandshakeDurationRecorder recorder_;
};

// Keeps all of `options` but their protocols. The recorder may be empty.
UpstreamHandshaker TLSUpstreamHandshaker(const net::TlsOptions& options, Offer offer,
                                         HandshakeDurationRecorder recorder = {});

}  // namespace tovak::router::protocol
