#include "backend/pkg/upstream/connector.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/text/text.h"
#include "core/pkg/cmd/util/conn.h"
#include "core/pkg/stream/pipe.h"

namespace tovak::upstream {
namespace {

constexpr Duration kParkTimeout = 90s;
// An edge that hangs up later than this is recycling an idle connection, not failing.
constexpr Duration kHealthyParkTime = 20s;

}  // namespace

// A slave or solo connection that has introduced itself.
struct Connector::Parked {
  Link conn;
  std::string_view kind, awaited;  // What error texts call it and its wait.
  std::function<Result<protocol::BridgeRequest>(const Context&)> wait;
  std::function<Result<void>(const Context&, bool accepted)> answer;
};

void Connector::DialLoopIteration() {
  TaskGroup master_task;
  if (const auto master_id = startMasterConn(master_task)) {
    serveSlaves(*master_id);
  } else {
    reportFailure(master_id.error().Wrap("master conn init"));
  }
  fd_.Cancel();
}

Result<std::string> Connector::startMasterConn(TaskGroup& master_task) {
  const Context& ctx = fd_.context();
  EdgeConn conn(TRY(fd_.DialDestinationContext()));
  conn.tls = TRY(shared_.handshaker.Master(bounded(ctx), *conn.socket, fd_.address()));
  if (conn.tls->protocol() != protocol::kMaster32 && conn.tls->protocol() != protocol::kMaster33) {
    fd_.Report({});
    return "";
  }
  auto master = std::make_unique<Master>(std::move(conn), fd_.address(), shared_.config, clock_);
  std::string id = TRY(master->Initiate(ctx));
  fd_.Report({});
  const auto started = master_task.Go(ctx, [this, master = std::move(master)](const Context& ctx) {
    const Defer end_iteration([this] { fd_.Cancel(); });
    master->Loop(ctx);
  });
  if (!started) return Fail("no thread for the master connection");
  return id;
}

void Connector::serveSlaves(const std::string& master_id) {
  // With no name to serve each connection would be dropped at once, and the dialling would spin.
  while (pacer_.Send(fd_.context(), {}) && rtr_.WaitUntilNotEmpty(fd_.context())) {
    auto socket = fd_.DialDestinationContext();
    if (!socket) {
      if (!util::IsCanceled(socket.error())) {
        launcherlog::Warn("[Tunnel Upstream {}] upstream dial loop: {}", fd_.address(),
                          socket.error());
      }
      return;
    }
    auto serve = [this, self = shared_from_this(), master_id,
                  conn = std::make_shared<EdgeConn>(*std::move(socket))](const Context& ctx) {
      const Defer give_back([this] { pacer_.TryReceive(); });
      try {
        if (const auto served = serveConn(ctx, conn, master_id); !served) {
          reportFailure(served.error());
        }
      } catch (const std::exception& failure) {
        launcherlog::Error("[Tunnel Upstream {}] panic while serving {}: {}", fd_.address(),
                           conn->remote, failure.what());
      }
    };
    if (!shared_.connections.Go(shared_.lifetime, std::move(serve))) {
      pacer_.TryReceive();
      reportFailure(Error("no thread to serve a connection"));
    }
  }
}

Result<void> Connector::serveConn(const Context& ctx, const Link& conn,
                                  const std::string& master_id) {
  if (rtr_.Empty()) return {};
  const auto handshake = master_id.empty() ? &protocol::UpstreamHandshaker::Solo
                                           : &protocol::UpstreamHandshaker::Slave;
  conn->tls =
      TRY((shared_.handshaker.*handshake)(bounded(fd_.context()), *conn->socket, fd_.address()),
          "failed to start upstream connection with {}", conn->remote);
  return conn->tls->protocol() == protocol::kSlave ? handshakedSlave(ctx, conn, master_id)
                                                   : handshakedSolo(ctx, conn);
}

Result<void> Connector::handshakedSlave(const Context& ctx, const Link& conn,
                                        const std::string& master_id) {
  using protocol::SlaveUpstream;
  const auto session = std::make_shared<SlaveUpstream>(*conn->tls);
  TRY(session->SendMasterID(bounded(ctx), master_id), "failed to send master id to {}",
      conn->remote);
  return park(ctx,
              {conn, "slave", "bridge", std::bind_front(&SlaveUpstream::GetBridgeRequest, session),
               std::bind_front(&SlaveUpstream::SendBridgeAck, session)});
}

Result<void> Connector::handshakedSolo(const Context& ctx, const Link& conn) {
  using protocol::SoloUpstream;
  const std::shared_ptr<SoloUpstream> session =
      TRY(protocol::NewSoloUpstream(*conn->tls, conn->tls->protocol(), conn->remote),
          "failed to initiate protocol with {}", conn->remote);
  TRY(session->Syn(bounded(ctx), rtr_.Subscriptions()), "failed to send available names to {}",
      conn->remote);
  return park(ctx, {conn, "solo conn", "SynAck", std::bind_front(&SoloUpstream::SynAck, session),
                    std::bind_front(&SoloUpstream::Ack, session)});
}

Result<void> Connector::park(const Context& ctx, const Parked& parked) {
  const Instant start = clock_.Monotonic();
  const auto request = parked.wait(ctx.WithTimeout(kParkTimeout, clock_));
  if (request) {
    bridge(ctx, parked, *request);
    return {};
  }
  const Duration waited = clock_.Since(start);
  if (request.error().Is(net::kErrTimeout)) {
    return Fail("parked {} on {} heard nothing for {:.0f}s, assuming dead path", parked.kind,
                parked.conn->remote, Seconds(waited));
  }
  if (stream::IsEOF(request.error()) && waited >= kHealthyParkTime) {
    fd_.Report({});
    return {};
  }
  return Fail(request.error(), "{} wait on {} ended after {:.0f}s", parked.awaited,
              parked.conn->remote, Seconds(waited));
}

void Connector::bridge(const Context& ctx, const Parked& parked,
                       const protocol::BridgeRequest& request) {
  // Runs on the subscriber's thread, perhaps when this connector is gone.
  const auto take_over = [parked, address = fd_.address(), requester = request.address] {
    const auto acked = parked.answer(Context().WithTimeout(kExchangeTimeout), true);
    if (!acked) {
      launcherlog::Warn("[Tunnel Upstream {}] failed to send ack to {}: {}", address,
                        parked.conn->remote, acked.error());
    }
    return std::make_unique<util::CustomAddrConn>(
        std::move(parked.conn->socket), util::CustomAddrConn::Addresses{.remote = requester});
  };
  const auto published = rtr_.PublishOne(ctx.WithTimeout(shared_.config.timeout, clock_),
                                         {.name = request.name, .conn = take_over});
  if (published) {
    fd_.Report({});
    return;
  }
  (void)parked.answer(bounded(ctx), false);
  launcherlog::Error("[Tunnel Upstream {}] failed to publish bridged connection for {}: {}",
                     fd_.address(), text::Quote(request.name), published.error());
}

void Connector::reportFailure(const Error& error) {
  if (!util::IsCanceled(error)) fd_.Report(Fail(error));
}

}  // namespace tovak::upstream
