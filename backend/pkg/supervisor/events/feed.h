#pragma once

#include <memory>
#include <set>

#include "base/sync/channel.h"
#include "base/sync/guarded.h"

namespace tovak::supervisor {

// A subscriber's queue. Dropping it unsubscribes; it may outlive its feed.
template <typename T>
using Subscription = std::shared_ptr<Channel<T>>;

// Hands records to any number of subscribers, and waits for none of them.
template <typename T>
class Feed {
 public:
  // Hears of each subscriber that is "added" or "removed", and how many there are then.
  using Observer = void (*)(std::string_view change, size_t total);

  explicit Feed(
      size_t capacity, Observer observer = [](std::string_view, size_t) {})
      : capacity_(capacity), observer_(observer) {}

  Subscription<T> Subscribe() {
    auto unsubscribe = [queues = queues_, observer = observer_](Channel<T>* queue) {
      std::unique_ptr<Channel<T>> owned(queue);
      queues->Lock()->erase(queue);
      size_t total = queues->Lock()->size();
      observer("removed", total);
    };
    Subscription<T> queue(new Channel<T>(capacity_), unsubscribe);
    queues_->Lock()->insert(queue.get());
    size_t total = queues_->Lock()->size();
    observer_("added", total);
    return queue;
  }

  // Returns the number of subscribers that miss the record because their queue is full.
  size_t Broadcast(const T& record) {
    size_t missed = 0;
    auto queues = queues_->Lock();
    for (Channel<T>* queue : *queues) missed += !queue->TrySend(record);
    return missed;
  }

 private:
  using Queues = Guarded<std::set<Channel<T>*>>;

  const size_t capacity_;
  const Observer observer_;
  const std::shared_ptr<Queues> queues_ = std::make_shared<Queues>();
};

}  // namespace tovak::supervisor
