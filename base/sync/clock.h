// The source of time. Whatever has timers takes a Clock&, so that its tests need not sleep.

#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "base/time/time.h"

namespace tovak {

class Clock {
 public:
  virtual ~Clock() = default;

  virtual Time Now() const = 0;
  virtual Instant Monotonic() const = 0;
  Duration Since(Instant start) const { return Monotonic() - start; }

  // What Timer and Context are built on; use those. `ring` runs without the clock's lock but must
  // not block, and may still be running when CancelAlarm returns.
  using Alarm = std::pair<Instant, uint64_t>;
  Alarm SetAlarm(Duration delay, std::function<void()> ring);
  void CancelAlarm(Alarm alarm);

 protected:
  // Rings the earliest alarm if it is due by `now`, releasing `lock` meanwhile.
  bool ringNext(std::unique_lock<std::mutex>& lock, Instant now);
  // Called with the lock held.
  virtual void alarmSet() = 0;

  std::mutex mutex_;
  std::map<Alarm, std::function<void()>> alarms_;

 private:
  uint64_t next_id_ = 0;
};

Clock& SystemClock();

// A clock that stands still until a test moves it.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(Time now = Time::Unix(1'767'225'600));  // Thursday, 2026-01-01 00:00 UTC.

  Time Now() const override;
  Instant Monotonic() const override;

  // Moves both clocks and fires the timers that fall due.
  void Advance(Duration duration);
  // Steps the wall clock alone.
  void Set(Time now);

  // Block until the code under test has armed a timer that is due in exactly `delay`, or at least
  // `count` timers. Call one before Advance. False after 20 s of real time.
  [[nodiscard]] bool AwaitTimer(Duration delay);
  [[nodiscard]] bool AwaitTimers(size_t count);

 private:
  void alarmSet() override;

  std::condition_variable alarm_set_;
  mutable std::mutex time_mutex_;
  Time now_;
  Instant monotonic_{1h};
};

}  // namespace tovak
