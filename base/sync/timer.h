// Timers and tickers. Each belongs to one thread at a time; both can be given to WaitAny.

#pragma once

#include <optional>

#include "base/sync/signal.h"

namespace tovak {

// Ready once its delay has passed.
class Timer : public Waitable {
 public:
  // Not running until Reset.
  explicit Timer(Clock& clock) : clock_(clock) {}
  Timer(Clock& clock, Duration delay) : clock_(clock) { Reset(delay); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() override { Stop(); }

  // Both forget an expiry that was not yet taken.
  void Reset(Duration delay);
  void Stop();

  // Whether it has expired; if so it is stopped.
  bool Take();

  bool Ready() const override;

 private:
  Watchers* watchers() const override { return watchers_.get(); }

  Clock& clock_;
  std::optional<Clock::Alarm> alarm_;
  std::shared_ptr<Watchers> watchers_ = std::make_shared<Watchers>();
};

// Ready every `period`, the first time one period from now. Missed ticks count as one.
//
//   for (Ticker tick(clock_, 10s); tick.Wait(ctx);) collect(ctx);
class Ticker : public Timer {
 public:
  Ticker(Clock& clock, Duration period);

  // Takes the next tick; false once the context is done.
  bool Wait(const Context& ctx);
  // Takes a tick if one is due.
  bool Take();

 private:
  using Timer::Reset;

  Clock& clock_;
  Duration period_;
  Instant due_;
};

}  // namespace tovak
