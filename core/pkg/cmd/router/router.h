// Joins those who have connections with those who serve them, by name.

#pragma once

#include <array>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/sync/task_group.h"
#include "core/pkg/cmd/router/channel.h"

namespace tovak::router {

inline constexpr ErrorKind kErrNothingToSubscribe{"nothing to subscribe"};
inline constexpr ErrorKind kErrNoChannelAlive{"no channel alive for publish"};

using Names = std::vector<std::string>;
using WeightedNamesMap = std::map<std::string, int64_t>;

struct WeightedName {
  std::string name;
  int64_t weight = 0;
};

class SubscriptionManager;

// Each is subscribed for as long as it runs.
using Subscriber = std::function<Result<void>(HandOff&)>;
using DynSubscriber = std::function<Result<void>(HandOff&, SubscriptionManager&)>;

struct Options {
  // How long a name counts as live after its last subscriber has left.
  Duration stale_channel_threshold{};
  bool allow_weighted_routing = false;
  Duration weighted_routing_timeout{};  // For each weight group.
  int64_t weight_bias = 0;              // Added to what WeightedSubscriptions reports.
};

// Safe for any thread.
class Router {
 public:
  explicit Router(Options options = {}, Clock& clock = SystemClock())
      : options_(options), clock_(clock) {}

  // These run the subscriber on the calling thread and return its result. The first two call
  // NotifyChange afterwards; announcing its arrival is left to the subscriber.
  Result<void> Subscribe(const std::string& name, const Subscriber& subscriber);
  Result<void> SubscribeN(const Names& names, const Subscriber& subscriber);
  Result<void> SubscribeDyn(const DynSubscriber& subscriber);
  // Waits for one connection under any of the names.
  Result<NamedConnHolder> SubscribeMany(const Context& ctx, const Names& names);

  // Returns once one subscriber has the holder. After a failure none has, or ever will.
  Result<void> PublishOne(const Context& ctx, const NamedConnHolder& holder);

  // All of these are about the live names.
  Result<void> WaitUntilNotEmpty(const Context& ctx) const;
  bool Empty() const { return live().empty(); }
  Names Subscriptions() const;
  WeightedNamesMap WeightedSubscriptions() const;
  bool IsPublishable(const std::string& name) const;

  void NotifyChange() { change_when_closed_.Set({}).Fire(); }
  // Fires at the next NotifyChange. Take it before reading what it is about.
  Signal ChangeOccurred() const { return change_when_closed_.Get(); }

  void RemoveChannelIfStale(const std::string& name);
  // Does that for every name, each `interval`, until `ctx` is done.
  void StartGC(const Context& ctx, Duration interval);

 private:
  friend class SubscriptionManager;
  using Table = std::map<std::string, std::shared_ptr<Channel>>;

  // Its lock comes before a channel's.
  struct Shard {
    std::shared_mutex mu;
    Table channels;
  };

  Shard& shardOf(std::string_view name) const;
  std::shared_ptr<Channel> channelFor(const std::string& name) const;
  std::shared_ptr<Channel> upsert(const std::string& name);
  void ensureChannelSubscribe(const std::string& name, const WeightedNamedConnHolder& holder);

  Instant cutoff() const { return clock_.Monotonic() - options_.stale_channel_threshold; }
  Table select(bool stale) const;
  Table live() const { return select(false); }

  const Options options_;
  Clock& clock_;
  tovaklog::Logger& logger_ = tovaklog::ExtraOrNoop("router");
  mutable std::array<Shard, 16> shards_;
  Guarded<Signal> change_when_closed_;
  TaskGroup tasks_;
};

// The changing names of one queue, for one thread at a time. Dropping it unsubscribes them all.
class SubscriptionManager {
 public:
  SubscriptionManager(Router& router, Queue queue) : rtr_(router), ch_(std::move(queue)) {}
  SubscriptionManager(const SubscriptionManager&) = delete;
  SubscriptionManager& operator=(const SubscriptionManager&) = delete;
  ~SubscriptionManager() { Replace({}); }

  // A name that is held already takes the new weight.
  void Add(const std::vector<WeightedName>& names);
  void Remove(const std::vector<WeightedName>& names);
  void Replace(const std::vector<WeightedName>& names);

 private:
  void drop(const std::string& name);

  Router& rtr_;
  const Queue ch_;
  WeightedNamesMap name_weight_;
};

}  // namespace tovak::router
