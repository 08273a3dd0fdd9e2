#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "base/sync/context.h"

namespace tovak {

// A bounded first-in-first-out queue between threads. As a Waitable it is ready while it holds a
// value or is closed.
template <typename T>
class Channel : public Waitable {
 public:
  explicit Channel(size_t capacity) : capacity_(capacity) {}

  // False when the channel is full or closed.
  bool TrySend(T value) { return offer(value); }

  // Waits for room. False when the channel is closed or the context done.
  bool Send(const Context& ctx, T value) {
    while (!offer(value)) {
      if (Closed() || WaitAny(ctx, Room(*this)) == 0) return false;
    }
    return true;
  }

  std::optional<T> TryReceive() {
    std::lock_guard lock(mutex_);
    if (values_.empty()) return std::nullopt;
    std::optional<T> value(std::move(values_.front()));
    values_.pop_front();
    watchers_.Wake();
    return value;
  }

  // None when the context is done, or the channel is closed and drained.
  std::optional<T> Receive(const Context& ctx = {}) {
    while (WaitAny(ctx, *this) != 0) {
      bool closed = Closed();
      if (auto value = TryReceive(); value || closed) return value;
    }
    return std::nullopt;
  }

  // Refuses further values; those it holds can still be received.
  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    watchers_.Wake();
  }

  bool Closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return values_.size();
  }

  bool Ready() const override { return size() > 0 || Closed(); }

 private:
  struct Room : Waitable {
    explicit Room(const Channel& channel) : channel(channel) {}
    bool Ready() const override { return channel.size() < channel.capacity_ || channel.Closed(); }
    Watchers* watchers() const override { return &channel.watchers_; }
    const Channel& channel;
  };

  Watchers* watchers() const override { return &watchers_; }

  // Waking under the lock lets a receiver destroy the channel as soon as it has its value.
  bool offer(T& value) {
    std::lock_guard lock(mutex_);
    if (closed_ || values_.size() >= capacity_) return false;
    values_.push_back(std::move(value));
    watchers_.Wake();
    return true;
  }

  const size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<T> values_;
  bool closed_ = false;
  mutable Watchers watchers_;
};

}  // namespace tovak
