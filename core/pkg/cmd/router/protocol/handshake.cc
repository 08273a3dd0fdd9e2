#include "core/pkg/cmd/router/protocol/handshake.h"

#include "base/text/text.h"
#include "core/pkg/tovaklog/tovaklog.h"

namespace tovak::router::protocol {
namespace {

net::TlsOptions prepareConfig(net::TlsOptions options, std::vector<std::string> protocols) {
  options.protocols = std::move(protocols);
  // A parked connection carries the user's stream in the clear once the edge has bridged it.
  options.exact_reads = true;
  return options;
}

std::vector<std::string> masterProtocols(Offer offer) {
  if (offer.v33 && offer.v34) return {kMaster34, kMaster33, kMaster32, kSolo};
  if (offer.v33) return {kMaster33, kMaster32, kSolo};
  return {kMaster32, kSolo};
}

}  // namespace

UpstreamHandshaker TLSUpstreamHandshaker(const net::TlsOptions& options, Offer offer,
                                         HandshakeDurationRecorder recorder) {
  UpstreamHandshaker handshaker;
  handshaker.recorder_ = std::move(recorder);
  handshaker.solo_ = prepareConfig(options, {kSolo});
  if (offer.master_slave) {
    handshaker.slave_ = prepareConfig(options, {kSlave, kSolo});
    handshaker.master_ = prepareConfig(options, masterProtocols(offer));
  }
  tovaklog::Debugf("upstream handshaker configured with: [{}]",
                   text::Join(handshaker.master_.value_or(handshaker.solo_).protocols, " "));
  return handshaker;
}

Result<Handshaken> UpstreamHandshaker::Master(const Context& ctx, net::Socket& socket,
                                              const std::string& address) const {
  if (!master_) return Fail("master session not supported");
  return handshake(ctx, socket, address, *master_);
}

Result<Handshaken> UpstreamHandshaker::Slave(const Context& ctx, net::Socket& socket,
                                             const std::string& address) const {
  if (!slave_) return Fail("slave session not supported");
  return handshake(ctx, socket, address, *slave_);
}

Result<Handshaken> UpstreamHandshaker::Solo(const Context& ctx, net::Socket& socket,
                                            const std::string& address) const {
  return handshake(ctx, socket, address, solo_);
}

Result<Handshaken> UpstreamHandshaker::handshake(const Context& ctx, net::Socket& socket,
                                                 const std::string& address,
                                                 const net::TlsOptions& options) const {
  const Instant start = SystemClock().Monotonic();
  Handshaken conn = TRY(net::TlsConn::Client(ctx, socket, options));
  if (recorder_) {
    recorder_(address.empty() ? socket.RemoteAddress() : address, SystemClock().Since(start));
  }
  return conn;
}

}  // namespace tovak::router::protocol
