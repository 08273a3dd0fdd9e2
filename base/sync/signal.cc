#include "base/sync/signal.h"

#include "base/sync/timer.h"

namespace tovak {

bool Signal::Fire() const {
  auto state = state_;  // Whoever sees the flag may destroy this Signal at once.
  if (state->fired.exchange(true)) return false;
  state->watchers.Wake();
  return true;
}

bool Signal::Wait(const Context& ctx) const { return WaitAny(*this, ctx) == 0; }

bool Signal::WaitFor(Duration timeout, Clock& clock) const {
  return WaitAny(*this, Timer(clock, timeout)) == 0;
}

}  // namespace tovak
