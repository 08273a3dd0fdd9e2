#include "backend/pkg/tunnel/server.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/http/server.h"
#include "base/text/text.h"
#include "core/pkg/cmd/connector/protocol/server.h"
#include "core/pkg/stream/pipe.h"

namespace tovak::tunnel {
namespace {

constexpr char kProtocol[] = "tq-connector-1";
constexpr char kLocalTarget[] = "launcher:local";
constexpr char kSshTarget[] = "127.0.0.1:2222";
constexpr char kApplianceSshAddress[] = "127.0.0.1:22";

constexpr Duration kHandshakeTimeout = 30s;
constexpr Duration kSlowHandshake = 3s;
constexpr Duration kRequestTimeout = 30s;
constexpr Duration kDialTimeout = 5s;
constexpr Duration kGoodbyeTimeout = 1s;

std::optional<net::Ip> bridgeSource() { return net::Ip::Parse(kBridgeSourceAddress); }

// A connection that reaches the API takes one of its places too, and the API chooses among them
// whom to close for a newcomer; so it can never hold all of ours. Beside those, half as many again
// shake hands, send their request, or reach SSH. A bridged connection holds up to three
// descriptors, and the API's side of it one, so the connector's dials to the edge keep a good
// quarter of the descriptor limit.
size_t defaultMaxConnections() { return http::DefaultMaxConnections() * 3 / 2; }

// A connection with its place, which it leaves before the connection closes.
struct Bridged {
  explicit Bridged(std::unique_ptr<net::Conn> taken) : conn(std::move(taken)) {}

  std::unique_ptr<net::Conn> conn;
  std::unique_ptr<Roster::Member> member;
};

}  // namespace

Server::Server(Options options, Clock& clock) : options_(std::move(options)), clock_(clock) {
  options_.tls_config.protocols = {kProtocol};
}

void Server::Serve(const Context& ctx, const Context& lifetime, router::Router& router,
                   const Signal& ready) const {
  const std::string& name = options_.tls_config.server_name;
  launcherlog::Info("[Tunnel Server] Subscribing to SNI: {}", name);
  Roster roster(options_.max_connections > 0 ? options_.max_connections : defaultMaxConnections(),
                clock_);
  TaskGroup connections;
  const auto ended = router.Subscribe(name, [&](router::HandOff& queue) -> Result<void> {
    // In this order, the first master connection is not told of a change it has already seen.
    router.NotifyChange();
    ready.Fire();
    launcherlog::Info("[Tunnel Server] Started serving on {}", name);
    while (true) {
      auto bridged = std::make_unique<Bridged>(TRY(queue.Receive(ctx)).conn());
      bridged->member = roster.Admit(SocketOf(*bridged->conn), UserOf(*bridged->conn));
      if (!bridged->member) {
        launcherlog::Warn(
            "[Tunnel Server] Turning a connection away: {} are served, none waiting on its client",
            roster.limit());
        continue;
      }
      // Without a thread to spare, the connection is dropped.
      connections.Go(lifetime, [&, bridged = std::move(bridged)](const Context& task) {
        if (const auto served = ServeConn(ctx, task, *bridged->conn, bridged->member.get());
            !served) {
          launcherlog::Error("[Tunnel Server] Error serving connection: {}", served.error());
        }
      });
    }
  });
  if (!ended) launcherlog::Warn("[Tunnel Server] Serving loop ended: {}", ended.error());
  connections.Wait();
}

Result<void> Server::ServeConn(const Context& ctx, const Context& lifetime, net::Conn& conn,
                               Roster::Member* member) const {
  const auto client = TRY(handshake(ctx, conn));
  const Defer goodbye([&] { (void)client->CloseWrite(lifetime.WithTimeout(kGoodbyeTimeout)); });
  if (client->protocol() != kProtocol) return Fail("unsupported protocol: {}", client->protocol());
  if (!member) return proxy(lifetime, *client);
  WatchedConn watched(*client, *member);
  return proxy(lifetime, watched);
}

Result<std::string> Server::ResolveTarget(const std::string& network,
                                          const std::string& address) const {
  if (network != "tcp") {
    return Fail("unsupported network {} (only tcp allowed)", text::Quote(network));
  }
  if (address.empty() || address == kLocalTarget) return options_.local_http_addr;
  if (address == kSshTarget) return options_.appliance_mode ? kApplianceSshAddress : address;
  return Fail("address {} not in launcher allowlist", text::Quote(address));
}

Result<std::unique_ptr<net::TlsConn>> Server::handshake(const Context& ctx, net::Conn& conn) const {
  const Instant start = clock_.Monotonic();
  auto client =
      net::TlsConn::Server(ctx.WithTimeout(kHandshakeTimeout, clock_), conn, options_.tls_config);
  const Duration took = Round(clock_.Since(start), 1ms);
  if (!client) {
    return Fail(client.error(), "TLS handshake failed after {} (deadline {})", took,
                kHandshakeTimeout);
  }
  if (took > kSlowHandshake) {
    launcherlog::Warn("[Tunnel Server] Slow TLS handshake: {} (deadline {})", took,
                      kHandshakeTimeout);
  }
  return client;
}

Result<void> Server::proxy(const Context& ctx, net::Conn& client) const {
  const auto bounded = [&] { return ctx.WithTimeout(kRequestTimeout, clock_); };
  protocol::Server exchange(client);
  const auto request = TRY(exchange.GetProxyRequest(bounded()), "failed to read proxy request");

  const auto address = ResolveTarget(request.network, request.address);
  if (!address) {
    (void)exchange.Nack(bounded(), address.error());
    return Fail(address.error(), "rejecting proxy request {}/{} from {}", request.network,
                request.address, request.requester_id);
  }
  const bool api = request.address.empty() || request.address == kLocalTarget;
  auto target = net::DialTcp(
      ctx, *address, {.timeout = kDialTimeout, .source = api ? bridgeSource() : std::nullopt});
  if (!target) {
    const Error refusal = target.error().Wrap("failed to connect to " + *address);
    const auto nacked = exchange.Nack(bounded(), refusal);
    if (nacked) return Fail(refusal);
    return Fail(target.error().Reword(fmt::format("dial {} failed: {} (also failed to nack: {})",
                                                  *address, target.error(), nacked.error())));
  }
  TRY(exchange.Ack(bounded()), "failed to send ack");

  launcherlog::Debug("[Tunnel Server] Proxying {} request (requester: {}) to {}", request.network,
                     request.requester_id, *address);
  const auto piped = stream::PipeBufferReported(ctx, *target, client);
  launcherlog::Debug("[Tunnel Server] Connection closed (requester: {})", request.requester_id);
  return piped.status;
}

}  // namespace tovak::tunnel
