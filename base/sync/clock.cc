#include "base/sync/clock.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <thread>

namespace tovak {
namespace {

constexpr Duration kAwaitLimit = 20s;
constexpr Duration kLongestDelay = 24h * 365 * 100;  // Keeps sums of instants from overflowing.

// Rings alarms from one thread, which starts with the first alarm and lasts as long as the process.
class RealClock final : public Clock {
 public:
  Time Now() const override {
    return Time::Unix(0, Duration(std::chrono::system_clock::now().time_since_epoch()).count());
  }

  Instant Monotonic() const override { return std::chrono::steady_clock::now(); }

 private:
  void alarmSet() override {
    if (!thread_.joinable()) start();
    // Time-outs are mostly cancelled unrung, so the thread is left asleep whenever it will be up
    // in time anyway.
    if (alarms_.begin()->first.first < wakes_at_) changed_.notify_one();
  }

  // With every signal blocked, as the thread may well start before the program has seen to that.
  void start() {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    Defer restore([&] { pthread_sigmask(SIG_SETMASK, &previous, nullptr); });
    thread_ = std::thread([this] { run(); });
  }

  void run() {
    for (std::unique_lock lock(mutex_);;) {
      if (ringNext(lock, Monotonic())) continue;
      wakes_at_ = alarms_.empty() ? Monotonic() + kLongestDelay : alarms_.begin()->first.first;
      changed_.wait_until(lock, wakes_at_);
    }
  }

  std::condition_variable changed_;
  Instant wakes_at_;
  std::thread thread_;
};

}  // namespace

Clock::Alarm Clock::SetAlarm(Duration delay, std::function<void()> ring) {
  std::lock_guard lock(mutex_);
  Alarm alarm{Monotonic() + std::clamp(delay, Duration(0), kLongestDelay), next_id_++};
  alarms_.emplace(alarm, std::move(ring));
  alarmSet();
  return alarm;
}

void Clock::CancelAlarm(Alarm alarm) {
  std::lock_guard lock(mutex_);
  alarms_.erase(alarm);
}

bool Clock::ringNext(std::unique_lock<std::mutex>& lock, Instant now) {
  if (alarms_.empty() || alarms_.begin()->first.first > now) return false;
  auto due = alarms_.extract(alarms_.begin());
  lock.unlock();
  due.mapped()();
  lock.lock();
  return true;
}

Clock& SystemClock() {
  static auto& clock = *new RealClock;
  return clock;
}

FakeClock::FakeClock(Time now) : now_(now) {}

Time FakeClock::Now() const {
  std::lock_guard lock(time_mutex_);
  return now_;
}

Instant FakeClock::Monotonic() const {
  std::lock_guard lock(time_mutex_);
  return monotonic_;
}

void FakeClock::Advance(Duration duration) {
  std::unique_lock lock(mutex_);
  {
    std::lock_guard time_lock(time_mutex_);
    now_ = now_ + duration;
    monotonic_ += duration;
  }
  while (ringNext(lock, Monotonic())) {
  }
}

void FakeClock::Set(Time now) {
  std::lock_guard lock(time_mutex_);
  now_ = now;
}

bool FakeClock::AwaitTimer(Duration delay) {
  std::unique_lock lock(mutex_);
  return alarm_set_.wait_for(lock, kAwaitLimit, [&] {
    const Instant due = Monotonic() + delay;
    auto found = alarms_.lower_bound({due, 0});
    return found != alarms_.end() && found->first.first == due;
  });
}

bool FakeClock::AwaitTimers(size_t count) {
  std::unique_lock lock(mutex_);
  return alarm_set_.wait_for(lock, kAwaitLimit, [&] { return alarms_.size() >= count; });
}

void FakeClock::alarmSet() { alarm_set_.notify_all(); }

}  // namespace tovak
