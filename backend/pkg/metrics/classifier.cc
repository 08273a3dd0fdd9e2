/*
 * Adds up the byte counters that `ss` reports for open IPv4 connections to the upstream port,
 * split by whether the peer's address has a reverse name. Classify runs the command, parses its
 * text into connections and asks lookupPTR about each peer, which goes to the resolver only when
 * the cache has no fresh answer. The port, the cache and the warning flag are shared between
 * threads, each with its own guard.
 */
#include "backend/pkg/metrics/classifier.h"

#include <vector>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/net/socket.h"
#include "base/os/process.h"
#include "base/text/regex.h"
#include "base/text/text.h"

namespace tovak::metrics {
namespace {

constexpr Duration kSsTimeout = 5s;
constexpr Duration kLookupTimeout = 2s;
constexpr Duration kCacheTTL = 5min;

struct ConnectionInfo {
  std::string dest_ip;
  uint64_t bytes_sent = 0, bytes_received = 0;
};

// A line without the counter leaves the value as it was, so the peer line does not disturb it.
void readCounter(const text::Regex& pattern, std::string_view line, uint64_t& counter) {
  if (auto found = pattern.Find(line); !found.empty()) {
    counter = text::ToInt<uint64_t>(found[1]).value_or(0);
  }
}

// `ss` prints a line that ends in the peer, and below it one with the counters.
std::vector<ConnectionInfo> parseConnections(std::string_view output) {
  // Anchored at the end of the line, because the local address comes before the peer's.
  static const text::Regex kIPv4Peer(R"((\d+\.\d+\.\d+\.\d+):\d+\s*$)");
  static const text::Regex kIPv6Peer(R"(\](%\S+)?:\d+\s*$)");
  static const text::Regex kSent(R"(bytes_sent:(\d+))");
  static const text::Regex kReceived(R"(bytes_received:(\d+))");

  std::vector<ConnectionInfo> connections;
  // Points into the vector, which may move its elements as it grows, so it is set anew at each
  // emplace_back.
  ConnectionInfo* current = nullptr;
  for (std::string_view line : text::Lines(output)) {
    if (auto peer = kIPv4Peer.Find(line); !peer.empty()) {
      current = &connections.emplace_back(std::string(peer[1]));
    } else if (kIPv6Peer.Matches(line)) {
      // Otherwise the counters of an IPv6 connection would be credited to the IPv4 one above it.
      current = nullptr;
    }
    if (!current) continue;
    readCounter(kSent, line, current->bytes_sent);
    readCounter(kReceived, line, current->bytes_received);
  }
  return connections;
}

}  // namespace

bool HasReverseName(const Context& ctx, const std::string& address) {
  // Text that is not an IP address counts as having no name, and no lookup is made.
  const auto ip = net::Ip::Parse(address);
  return ip && net::LookupAddr(ctx, *ip);
}

void NetworkClassifier::SetUpstream(std::string_view upstream) {
  // Cut at the last colon, so `[::1]:8443` gives 8443.
  const auto halves = text::CutLast(upstream, ":");
  if (!halves) return;
  upstream_port_.Set(std::string(halves->second));
  launcherlog::Debug("[NetworkClassifier] Using upstream port: {} (from UPSTREAM={})",
                     halves->second, upstream);
}

ClassifiedTraffic NetworkClassifier::Classify(const Context& ctx) {
  const std::string port = upstream_port_.Get();
  if (port.empty()) return {};
  auto output = os::RunForOutput(ctx.WithTimeout(kSsTimeout),
                                 {.argv = {"ss", "-tin", "dport", "=", ":" + port}});
  if (!output) {
    // The context is tested first, so that a cancelled run does not use up the one warning.
    if (!ctx.Done() && !ss_warned_.exchange(true)) {
      launcherlog::Warn(
          "[NetworkClassifier] 'ss' command not available; network traffic classification "
          "disabled (install iproute2-ss)");
    }
    return {};
  }
  ClassifiedTraffic traffic;
  for (const ConnectionInfo& connection : parseConnections(*output)) {
    const bool upstream = lookupPTR(ctx, connection.dest_ip);
    (upstream ? traffic.upstream_tx_bytes : traffic.other_tx_bytes) += connection.bytes_sent;
    (upstream ? traffic.upstream_rx_bytes : traffic.other_rx_bytes) += connection.bytes_received;
  }
  return traffic;
}

bool NetworkClassifier::lookupPTR(const Context& ctx, const std::string& address) {
  const Instant now = clock_.Monotonic();
  {
    // The lock is released before the resolver runs, since a lookup may take up to 2 seconds. Two
    // threads may therefore resolve the same address, and the later answer stays.
    auto cache = ptr_cache_.Lock();
    // Sweeping out every expired entry, not just this address, keeps the map from growing with
    // each peer ever seen.
    std::erase_if(*cache, [&](const auto& entry) { return entry.second.expires_at <= now; });
    if (auto known = cache->find(address); known != cache->end()) return known->second.has_ptr;
  }
  const bool has_ptr = resolver_(ctx.WithTimeout(kLookupTimeout, clock_), address);
  ptr_cache_.Lock()->insert_or_assign(address, PTRCacheEntry{has_ptr, now + kCacheTTL});
  return has_ptr;
}

}  // namespace tovak::metrics
