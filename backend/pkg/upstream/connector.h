#pragma once

#include <memory>
#include <string>
#include <variant>

#include "backend/pkg/affinity/fragile_dialer.h"
#include "backend/pkg/upstream/master.h"
#include "base/sync/channel.h"

namespace tovak::upstream {

// One stay at one edge address. Parked connections share in owning it, since they can still be
// bridged when the stay is over.
class Connector : public std::enable_shared_from_this<Connector> {
 public:
  // What the connectors of one tunnel have in common, and which must outlive them.
  struct Shared {
    const Config& config;
    const protocol::UpstreamHandshaker& handshaker;
    affinity::FragileDialer::Shared dialers;
    TaskGroup& connections;
    const Context& lifetime;  // Of the tasks in `connections`.
  };

  Connector(const Context& ctx, std::string address, const Shared& shared)
      : shared_(shared), fd_(ctx, std::move(address), shared.dialers) {}

  // Returns when the master connection ends, the dialer gives up, or the tunnel stops.
  void DialLoopIteration();

 private:
  using Link = std::shared_ptr<EdgeConn>;
  struct Parked;

  // The master id; empty when the edge takes no master.
  Result<std::string> startMasterConn(TaskGroup& master_task);
  void serveSlaves(const std::string& master_id);

  // What these four fail with is reported to the dialer.
  Result<void> serveConn(const Context& ctx, const Link& conn, const std::string& master_id);
  Result<void> handshakedSlave(const Context& ctx, const Link& conn, const std::string& master_id);
  Result<void> handshakedSolo(const Context& ctx, const Link& conn);
  Result<void> park(const Context& ctx, const Parked& parked);
  void bridge(const Context& ctx, const Parked& parked, const protocol::BridgeRequest& request);

  void reportFailure(const Error& error);
  Context bounded(const Context& ctx) const { return ctx.WithTimeout(kExchangeTimeout, clock_); }

  const Shared shared_;
  Clock& clock_ = shared_.dialers.clock;
  router::Router& rtr_ = *shared_.config.router;
  affinity::FragileDialer fd_;
  // Holds a token for each connection that is being dialled or is parked.
  Channel<std::monostate> pacer_{shared_.config.concurrency};
};

}  // namespace tovak::upstream
