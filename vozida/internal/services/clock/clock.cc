/*
 * Steps the clock and decides whether chronyd may run, by means of a lease file holding the time
 * of the launcher's last write. Set and Heartbeat stamp that file and then take chronyd down;
 * ReconcileBoot reads it and keeps chronyd down or restores it. These three hold mutex_, whereas
 * LastWrite and LeaseActive take no lock, which lets ReconcileBoot call them while holding it.
 */
#include "vozida/internal/services/clock/clock.h"

#include <algorithm>

#include "base/os/path.h"
#include "vozida/internal/log/log.h"

namespace tovak::vozida::clock {
namespace {

constexpr char kChrony[] = "chronyd";
constexpr Duration kLeaseDuration = 7 * 24h;
constexpr int kFirstSaneYear = 2020, kLastSaneYear = 2120;

}  // namespace

std::string LeasePathFor(std::string_view config_path) {
  return os::Join(os::Dir(config_path), "clock-lease");
}

Time ClampedUnixTime(int64_t seconds, int64_t nanoseconds) {
  constexpr int64_t kEndOfYear9999 = 253'402'300'799;
  // An absurd number still gives a printable time: 9'000'000'000'000 s becomes the last second of
  // year 9999, which Set then refuses by its year.
  return Time::Unix(std::clamp(seconds, Time().unix_seconds(), kEndOfYear9999), nanoseconds);
}

std::optional<Time> Service::LastWrite() const {
  // A failed read becomes empty text, which holds no number, so a missing file and a damaged one
  // end alike.
  const auto seconds = text::ParseInt64(text::TrimSpace(exec_.ReadFile(lease_path_).value_or("")));
  if (!seconds) return std::nullopt;
  return ClampedUnixTime(*seconds);
}

bool Service::LeaseActive() const {
  const auto written = LastWrite();
  // At exactly seven days the lease is over. A last write ahead of the clock has a negative age
  // and counts as active.
  return written && clock_.Now() - *written < kLeaseDuration;
}

Result<void> Service::Set(const Context& ctx, Time target) {
  if (const int year = Zone::Utc().ToCivil(target).year;
      year < kFirstSaneYear || year > kLastSaneYear) {
    return Fail("clock target {} outside sane bounds", target.Rfc3339());
  }
  std::lock_guard lock(mutex_);
  // If the step fails, no lease is taken and chronyd is left alone.
  TRY(exec_.SetSystemClock(ctx, target));
  Log("[clock] system clock stepped to {}", target.Rfc3339());
  if (auto synced = exec_.SyncRTC(ctx); !synced)
    Log("[clock] RTC write-back failed: {}", synced.error());
  // Must follow the step, because the lease is stamped with the current time. A stamp from a clock
  // years behind would look expired at once.
  refreshLease();
  deactivateChrony(ctx);
  return {};
}

void Service::Heartbeat(const Context& ctx) {
  std::lock_guard lock(mutex_);
  refreshLease();
  deactivateChrony(ctx);
}

void Service::ReconcileBoot(const Context& ctx, bool sync_enabled) {
  std::lock_guard lock(mutex_);
  if (LeaseActive()) {
    Log("[clock] launcher clock lease active; keeping {} deactivated", kChrony);
    return deactivateChrony(ctx);
  }
  if (const auto written = LastWrite()) {
    Log("[clock] launcher clock lease expired (last write {}); restoring {}", written->Rfc3339(),
        kChrony);
  }
  // With synchronization off, an expired lease changes nothing.
  if (!sync_enabled || !exec_.ServiceExists(ctx, kChrony)) return;
  if (auto enabled = exec_.EnableService(ctx, kChrony); !enabled) {
    Log("[clock] re-enable {}: {}", kChrony, enabled.error());
  }
  if (auto restarted = exec_.RestartService(ctx, kChrony); !restarted) {
    Log("[clock] restart {}: {}", kChrony, restarted.error());
  }
}

void Service::refreshLease() {
  // Whole seconds and a line feed, which LastWrite trims.
  auto written =
      exec_.WriteFile(lease_path_, fmt::format("{}\n", clock_.Now().unix_seconds()), 0644);
  if (!written) Log("[clock] writing lease {}: {}", lease_path_, written.error());
}

// Stopping acts now, and disabling keeps chronyd from returning at the next boot. Failures are
// only logged, so they fail neither Set nor Heartbeat.
void Service::deactivateChrony(const Context& ctx) {
  if (!exec_.ServiceExists(ctx, kChrony)) return;
  if (auto stopped = exec_.StopService(ctx, kChrony); !stopped) {
    Log("[clock] stop {} (may already be stopped): {}", kChrony, stopped.error());
  }
  if (auto disabled = exec_.DisableService(ctx, kChrony); !disabled) {
    Log("[clock] disable {} (may already be disabled): {}", kChrony, disabled.error());
  }
}

}  // namespace tovak::vozida::clock
