#include "backend/pkg/upstream/upstream.h"

#include "backend/pkg/affinity/affiner.h"
#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/upstream/connector.h"
#include "base/net/address.h"

namespace tovak::upstream {
namespace {

constexpr Duration kErrorRefillInterval = 5s;
constexpr Duration kQuickIteration = 60s;
constexpr util::BackoffErr::Options kIterationBackoff{100ms, 5s, 100ms};

bool isStatic(const std::string& address) {
  const auto split = net::SplitHostPort(address);
  if (!split || !net::Ip::Parse(split->host)) return false;
  launcherlog::Info("[Tunnel Upstream] affinity dialer set to static host: {}", split->host);
  return true;
}

}  // namespace

void Run(const Context& ctx, const Context& lifetime, const Config& config, Clock& clock) {
  const bool is_static = isStatic(config.addr);
  affinity::Affiner affiner(config.addr, config.sni, config.tls_config, clock);
  affinity::ErrorBucket errors({config.concurrency + 1, kErrorRefillInterval}, clock);
  affinity::LogThrottle throttle(clock);
  affinity::CertRejectionWatcher watcher(config.on_cert_rejected, clock);
  const auto handshaker =
      protocol::TLSUpstreamHandshaker(config.tls_config, {.master_slave = true, .v33 = true});
  util::BackoffErr backoff(kIterationBackoff);
  TaskGroup connections;
  const Connector::Shared shared{
      .config = config,
      .handshaker = handshaker,
      .dialers = {clock, throttle, watcher, is_static ? nullptr : &errors},
      .connections = connections,
      .lifetime = lifetime,
  };

  while (!ctx.Done() && config.router->WaitUntilNotEmpty(ctx)) {
    const Result<std::string> address = is_static ? config.addr : affiner.GetAddress(ctx);
    if (!address) break;
    const Instant start = clock.Monotonic();
    std::make_shared<Connector>(ctx, *address, shared)->DialLoopIteration();
    const bool quick = clock.Since(start) <= kQuickIteration;
    backoff.Error(quick ? Fail("upstream dial loop iteration ended quickly") : Result<void>());
    if (quick) ctx.Sleep(backoff.Sleep().wait, clock);
  }
  connections.Wait();
}

}  // namespace tovak::upstream
