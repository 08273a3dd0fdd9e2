/*
 * Refills a bucket without a timer: a Take first credits the tokens earned since the last update,
 * then takes from what is there. A clock that steps back earns nothing.
 */
#include "core/pkg/token_bucket/bucket.h"

#include <algorithm>
#include <atomic>

#include "base/sync/clock.h"
#include "core/pkg/tovaklog/tovaklog.h"

namespace tovak::token_bucket {
namespace {

constexpr Duration kTolerableSkew = 100ms;
constexpr Duration kWarningInterval = 60s;

// At most once per interval, for all buckets together.
void warnOfSkew(Time now, Time last_update) {
  static std::atomic<Instant> next_warning = Instant::min();
  Instant due = next_warning, current = SystemClock().Monotonic();
  // Of several threads that find a warning due, only the one that moves the due time on writes it.
  if (current < due || !next_warning.compare_exchange_strong(due, current + kWarningInterval)) {
    return;
  }
  auto show = [](Time time) { return Zone::Local().Format("%Y-%m-%d %H:%M:%E*S %z %Z", time); };
  tovaklog::NewLogger("token-bucket")
      .Warnf(
          "[Bucket.updateTokens] 'now' ({}) earlier than 'b.lastUpdate' ({}) by {} - "
          "[clock skew detected]; aligning lastUpdate",
          show(now), show(last_update), last_update - now);
}

}  // namespace

Bucket::Outcome Bucket::Take(Time now, uint32_t count) {
  // Returns before the refill, so the count reported may lag behind the time.
  if (count == 0) return {true, tokens_};
  updateTokens(now);
  if (tokens_ < count) return {false, tokens_};
  tokens_ -= count;
  return {true, tokens_};
}

void Bucket::updateTokens(Time now) {
  auto [capacity, rate] = params_;
  Duration elapsed = now - last_update_;
  if (elapsed < 0s) {
    // A step back of up to 100 ms leaves last_update_ alone, so that no time earns twice. After a
    // longer one the count restarts at now, or the bucket would earn nothing until the clock had
    // caught up.
    if (elapsed < -kTolerableSkew) warnOfSkew(now, std::exchange(last_update_, now));
    return;
  }
  // Without a positive rate there is nothing to divide by, and the bucket is full at once.
  int64_t earned = rate > 0s ? elapsed / rate : capacity;
  if (earned >= capacity) {
    tokens_ = capacity;
    last_update_ = now;
    return;
  }
  tokens_ = static_cast<uint32_t>(std::min<int64_t>(tokens_ + earned, capacity));
  // At 5 s a token, 7 s earn one and move last_update_ by 5 s; the other 2 s still count.
  last_update_ = last_update_ + earned * rate;  // Keeps the progress towards the next token.
}

}  // namespace tovak::token_bucket
