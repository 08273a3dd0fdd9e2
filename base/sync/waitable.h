// Waiting for the first of several things: contexts, signals, channels, timers and tickers.
//
//   while (WaitAny(ctx, events_, tick) != 0) {
//     if (auto event = events_.TryReceive()) handle(*event);
//     if (tick.Take()) poll();
//   }

#pragma once

#include <initializer_list>
#include <mutex>
#include <vector>

namespace tovak {

// The threads that wait for one object. Its owner calls Wake after each change of state.
class Watchers {
 public:
  void Wake();

 private:
  friend class Waitable;
  struct Sleeper;

  std::mutex mutex_;
  std::vector<Sleeper*> sleepers_;
};

class Waitable {
 public:
  virtual ~Waitable() = default;

  // Whether a wait would return now. Asking consumes nothing.
  virtual bool Ready() const = 0;

  // WaitAny for a list; null entries are never ready.
  static size_t First(std::initializer_list<const Waitable*> candidates);

 protected:
  // Null for an object that never changes.
  virtual Watchers* watchers() const = 0;
};

// Blocks until one of the arguments is ready, and returns the position of the first that is.
template <typename... Waitables>
size_t WaitAny(const Waitables&... candidates) {
  return Waitable::First({&candidates...});
}

}  // namespace tovak
