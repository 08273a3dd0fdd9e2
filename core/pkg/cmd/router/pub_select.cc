#include "core/pkg/cmd/router/pub_select.h"

#include <algorithm>
#include <array>
#include <random>

namespace tovak::router {
namespace {

// Woken when a receiver starts to wait on any queue. Sharing one list spares a publisher from
// enlisting with each of its queues, at the price of a rare look for nothing.
Watchers& arrivals() {
  static auto& watchers = *new Watchers;
  return watchers;
}

struct AnyReceiver : Waitable {
  explicit AnyReceiver(std::span<const Queue> queues) : queues(queues) {}
  bool Ready() const override { return std::ranges::any_of(queues, &HandOff::HasReceiver); }
  Watchers* watchers() const override { return &arrivals(); }

  std::span<const Queue> queues;
};

size_t randomBelow(size_t limit) {
  thread_local std::minstd_rand source(std::random_device{}());
  return std::uniform_int_distribution<size_t>(0, limit - 1)(source);
}

}  // namespace

Result<NamedConnHolder> HandOff::Receive(const Context& ctx) {
  Receiver self;
  waiting_.Lock()->push_back(&self);
  arrivals().Wake();
  WaitAny(ctx, self.served);
  // Once off the list nobody can serve us, and whoever did has finished.
  waiting_.Lock()->remove(&self);
  if (self.value) return *std::move(self.value);
  return Fail(ctx.Check().error());
}

bool HandOff::TryDeliver(const NamedConnHolder& value) {
  const auto waiting = waiting_.Lock();
  if (waiting->empty()) return false;
  waiting->front()->value = value;
  waiting->front()->served.Fire();
  waiting->pop_front();
  return true;
}

int PubSelect(const NamedConnHolder& value, const Context& ctx, const Signal& change,
              std::span<const Queue> subs) {
  subs = subs.first(std::min(subs.size(), kMaxOffers));
  while (true) {
    WaitAny(ctx, change, AnyReceiver(subs));
    std::array<int, kTaken + kMaxOffers> ready;
    size_t count = 0;
    if (ctx.Done()) ready[count++] = kContextDone;
    if (change.Fired()) ready[count++] = kChanged;
    for (size_t k = 0; k < subs.size(); ++k) {
      if (subs[k]->HasReceiver()) ready[count++] = kTaken + static_cast<int>(k);
    }
    // Another publisher may get to a receiver first, at any point up to the delivery.
    if (count == 0) continue;
    const int code = ready[randomBelow(count)];
    if (code < kTaken || subs[code - kTaken]->TryDeliver(value)) return code;
  }
}

}  // namespace tovak::router
