#pragma once

#include <atomic>
#include <memory>

#include "base/sync/context.h"

namespace tovak {

// A flag that threads can wait for. Copies refer to the same flag, so a task can be handed one
// without regard to who ends first.
//
// Used once it says "this has happened". With Take it is a wake-up call, where several calls made
// before the receiver looks count as one.
class Signal : public Waitable {
 public:
  // True for the call that raised it.
  bool Fire() const;
  bool Fired() const { return state_->fired; }
  // Lowers the flag and says whether it was up.
  bool Take() const { return state_->fired.exchange(false); }

  // False when the context or the time ran out first.
  bool Wait(const Context& ctx = {}) const;
  bool WaitFor(Duration timeout, Clock& clock = SystemClock()) const;

  bool Ready() const override { return Fired(); }

 private:
  struct State {
    std::atomic<bool> fired = false;
    Watchers watchers;
  };
  Watchers* watchers() const override { return &state_->watchers; }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tovak
