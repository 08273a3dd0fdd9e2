#pragma once

#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/pkg/cmd/router/pub_select.h"
#include "core/pkg/tovaklog/tovaklog.h"

namespace tovak::router {

struct WeightedNamedConnHolder {
  Queue ch;
  int64_t weight = 0;  // PublishWeighted prefers the lower.
};

// The subscribers of one name. Safe for any thread; no lock is held while a publisher waits.
class Channel {
 public:
  Channel(std::string name, tovaklog::Logger& logger, Clock& clock)
      : name_(std::move(name)), logger_(logger), clock_(clock), last_sub_(clock.Monotonic()) {}

  // False once the channel is closed.
  bool Subscribe(WeightedNamedConnHolder entry);
  // Removes one entry of the queue, if it has any.
  void Unsubscribe(const Queue& queue);

  // Hands the value to one subscriber. While there is none, waits until `grace` has passed since
  // the last one left. After a failure nobody has the value.
  Result<void> Publish(const Context& ctx, const NamedConnHolder& value, Duration grace);
  // The same, but offers to the lowest weight first, and lets the next weight join in each time
  // `group_limit` has passed.
  Result<void> PublishWeighted(const Context& ctx, const NamedConnHolder& value, Duration grace,
                               Duration group_limit);

  // Whether it has been without subscribers since before `cutoff`.
  bool IsStaleSub(Instant cutoff) const;
  // Closes a stale channel for good, and says whether the channel is closed.
  bool CloseIfStale(Instant cutoff);
  // 0 without subscribers.
  int64_t MinWeight() const;
  // Now, while there is one.
  Instant LastSubscriber() const;

 private:
  using Weights = std::span<const int64_t>;

  // These two are false when the subscribers changed before anyone took the value.
  Result<bool> publish(const Context& ctx, const NamedConnHolder& value, Duration grace,
                       Weights filter);
  Result<bool> publishToGroup(const Context& ctx, const NamedConnHolder& value, Duration grace,
                              Weights group, bool final);
  Result<void> awaitSubscribers(const Context& ctx, const Signal& change, Duration grace) const;
  Context withinGrace(const Context& ctx, Duration grace) const;

  // An empty filter lets every weight pass.
  std::vector<Queue> getSubsForLocked(Weights filter) const;
  bool hasSubscribersLocked() const { return !chanz_.empty(); }
  bool isStaleSubLocked(Instant cutoff) const {
    return !hasSubscribersLocked() && last_sub_ < cutoff;
  }
  void notifyChangeOccurredLocked() { std::exchange(change_occurred_, {}).Fire(); }

  const std::string name_;
  tovaklog::Logger& logger_;
  Clock& clock_;

  mutable std::shared_mutex mu_;
  std::map<int64_t, int64_t> weights_;  // How many entries have each.
  std::vector<WeightedNamedConnHolder> chanz_;
  Signal change_occurred_;
  Instant last_sub_;
  bool closed_ = false;
};

}  // namespace tovak::router
