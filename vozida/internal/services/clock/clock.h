// The clock lease. While korvend keeps stepping the clock or sending heartbeats, chronyd stays
// down; a week after the last sign of life, the next start gives the clock back to it.

#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "vozida/internal/executor/executor.h"

namespace tovak::vozida::clock {

std::string LeasePathFor(std::string_view config_path);
// For a number from outside: stops at the ends of what RFC 3339 can write.
Time ClampedUnixTime(int64_t seconds, int64_t nanoseconds = 0);

// Safe for any thread.
class Service {
 public:
  Service(executor::Executor& exec, std::string lease_path, Clock& clock)
      : exec_(exec), lease_path_(std::move(lease_path)), clock_(clock) {}

  // None when the lease file is missing or holds no number.
  std::optional<Time> LastWrite() const;
  bool LeaseActive() const;

  // Steps the system and hardware clocks to a time in the years 2020 to 2120, and takes the lease.
  Result<void> Set(const Context& ctx, Time target);
  void Heartbeat(const Context& ctx);
  // Decides at start-up whether chronyd runs.
  void ReconcileBoot(const Context& ctx, bool sync_enabled);

 private:
  void refreshLease();
  void deactivateChrony(const Context& ctx);

  executor::Executor& exec_;
  const std::string lease_path_;
  Clock& clock_;
  std::mutex mutex_;
};

}  // namespace tovak::vozida::clock
