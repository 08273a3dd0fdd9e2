/*
 * The alarm only wakes sleepers; readiness is the clock compared with the alarm's time, so a tick
 * or expiry stays ready until taken, stopped or reset.
 */
#include "base/sync/timer.h"

#include <algorithm>

namespace tovak {

void Timer::Reset(Duration delay) {
  Stop();
  alarm_ = clock_.SetAlarm(delay, [watchers = watchers_] { watchers->Wake(); });
}

void Timer::Stop() {
  if (auto alarm = std::exchange(alarm_, std::nullopt)) clock_.CancelAlarm(*alarm);
}

bool Timer::Take() {
  if (!Ready()) return false;
  Stop();
  return true;
}

bool Timer::Ready() const { return alarm_ && clock_.Monotonic() >= alarm_->first; }

Ticker::Ticker(Clock& clock, Duration period)
    : Timer(clock),
      clock_(clock),
      period_(std::clamp<Duration>(period, 1ns, 24h * 365)),
      due_(clock.Monotonic() + period_) {
  Reset(period_);
}

bool Ticker::Wait(const Context& ctx) { return WaitAny(ctx, *this) != 0 && Take(); }

bool Ticker::Take() {
  if (!Ready()) return false;
  const Instant now = clock_.Monotonic();
  // With a 10s period, due at 10s and now at 35s, this adds (2 + 1) * 10s: next due at 40s, 5s
  // away.
  due_ += ((now - due_) / period_ + 1) * period_;
  Reset(due_ - now);
  return true;
}

}  // namespace tovak
