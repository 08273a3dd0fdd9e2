#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/sync/context.h"
#include "base/sync/guarded.h"

namespace tovak::metrics {

// The byte counters of the connections that are open now, so a total falls when one closes.
struct ClassifiedTraffic {
  uint64_t upstream_tx_bytes = 0, upstream_rx_bytes = 0, other_tx_bytes = 0, other_rx_bytes = 0;

  friend bool operator==(const ClassifiedTraffic&, const ClassifiedTraffic&) = default;
};

// Whether the system's resolver has a name for an IP address.
bool HasReverseName(const Context& ctx, const std::string& address);

// Splits the IPv4 traffic to the upstream port: a peer with a reverse name is taken for the cloud,
// one without for an internal host. Safe for any number of threads.
class NetworkClassifier {
 public:
  using Resolver = std::function<bool(const Context&, const std::string& address)>;

  explicit NetworkClassifier(Clock& clock = SystemClock(), Resolver resolver = HasReverseName)
      : clock_(clock), resolver_(std::move(resolver)) {}

  // Takes the port of "host:port"; ignores a text without one.
  void SetUpstream(std::string_view upstream);
  // All zero when `ss` cannot tell.
  ClassifiedTraffic Classify(const Context& ctx);

 private:
  struct PTRCacheEntry {
    bool has_ptr;
    Instant expires_at;
  };

  bool lookupPTR(const Context& ctx, const std::string& address);

  Clock& clock_;
  const Resolver resolver_;
  Guarded<std::string> upstream_port_{"443"};
  Guarded<std::map<std::string, PTRCacheEntry>> ptr_cache_;
  std::atomic<bool> ss_warned_ = false;
};

}  // namespace tovak::metrics
