#include "core/pkg/cmd/router/router.h"

#include <algorithm>
#include <mutex>

namespace tovak::router {
namespace {

constexpr Duration kEmptyPollInterval = 25ms;
constexpr int64_t kMaxWeight = 9999;

uint64_t fnv1(std::string_view bytes) {
  uint64_t hash = 14695981039346656037U;
  for (const unsigned char byte : bytes) hash = hash * 1099511628211U ^ byte;
  return hash;
}

}  // namespace

Result<void> Router::Subscribe(const std::string& name, const Subscriber& subscriber) {
  return SubscribeN({name}, subscriber);
}

Result<void> Router::SubscribeN(const Names& names, const Subscriber& subscriber) {
  if (names.empty()) return Fail(kErrNothingToSubscribe);
  const Defer notify([this] { NotifyChange(); });
  return SubscribeDyn([&](HandOff& queue, SubscriptionManager& subscriptions) {
    for (const std::string& name : names) subscriptions.Add({{name}});
    return subscriber(queue);
  });
}

Result<void> Router::SubscribeDyn(const DynSubscriber& subscriber) {
  const auto queue = std::make_shared<HandOff>();
  SubscriptionManager subscriptions(*this, queue);
  return subscriber(*queue, subscriptions);
}

Result<NamedConnHolder> Router::SubscribeMany(const Context& ctx, const Names& names) {
  NamedConnHolder holder;
  const auto receive = [&](HandOff& queue) -> Result<void> {
    holder = TRY(queue.Receive(ctx));
    return {};
  };
  TRY(SubscribeN(names, receive));
  return holder;
}

Result<void> Router::PublishOne(const Context& ctx, const NamedConnHolder& holder) {
  const auto channel = channelFor(holder.name);
  if (!channel) return Fail(kErrNoChannelAlive);
  const Duration grace = options_.stale_channel_threshold;
  return options_.allow_weighted_routing
             ? channel->PublishWeighted(ctx, holder, grace, options_.weighted_routing_timeout)
             : channel->Publish(ctx, holder, grace);
}

Result<void> Router::WaitUntilNotEmpty(const Context& ctx) const {
  while (Empty()) {
    if (!ctx.Sleep(kEmptyPollInterval, clock_)) return ctx.Check();
  }
  return {};
}

Names Router::Subscriptions() const {
  Names names;
  for (const auto& [name, channel] : live()) names.push_back(name);
  return names;
}

WeightedNamesMap Router::WeightedSubscriptions() const {
  WeightedNamesMap weights;
  for (const auto& [name, channel] : live()) {
    weights[name] = std::min(channel->MinWeight() + options_.weight_bias, kMaxWeight);
  }
  return weights;
}

bool Router::IsPublishable(const std::string& name) const {
  const auto channel = channelFor(name);
  return channel && !channel->IsStaleSub(cutoff());
}

void Router::RemoveChannelIfStale(const std::string& name) {
  Shard& shard = shardOf(name);
  const std::lock_guard lock(shard.mu);
  const auto found = shard.channels.find(name);
  if (found != shard.channels.end() && found->second->CloseIfStale(cutoff())) {
    shard.channels.erase(found);
  }
}

void Router::StartGC(const Context& ctx, Duration interval) {
  tasks_.Go(ctx, [this, interval](const Context& ctx) {
    while (!ctx.Done()) {
      for (const auto& [name, channel] : select(/*stale=*/true)) RemoveChannelIfStale(name);
      ctx.Sleep(interval, clock_);
    }
  });
}

Router::Shard& Router::shardOf(std::string_view name) const {
  return shards_[fnv1(name) % shards_.size()];
}

std::shared_ptr<Channel> Router::channelFor(const std::string& name) const {
  Shard& shard = shardOf(name);
  const std::shared_lock lock(shard.mu);
  const auto found = shard.channels.find(name);
  return found == shard.channels.end() ? nullptr : found->second;
}

std::shared_ptr<Channel> Router::upsert(const std::string& name) {
  if (auto channel = channelFor(name)) return channel;
  Shard& shard = shardOf(name);
  const std::lock_guard lock(shard.mu);
  auto& channel = shard.channels[name];
  if (!channel) channel = std::make_shared<Channel>(name, logger_, clock_);
  return channel;
}

// A channel that refuses was closed, and left its shard in the same step: the next one is new.
void Router::ensureChannelSubscribe(const std::string& name,
                                    const WeightedNamedConnHolder& holder) {
  while (!upsert(name)->Subscribe(holder)) continue;
}

Router::Table Router::select(bool stale) const {
  const Instant since = cutoff();
  Table selected;
  for (Shard& shard : shards_) {
    const std::shared_lock lock(shard.mu);
    for (const auto& entry : shard.channels) {
      if (entry.second->IsStaleSub(since) == stale) selected.insert(entry);
    }
  }
  return selected;
}

void SubscriptionManager::Add(const std::vector<WeightedName>& names) {
  for (const auto& [name, weight] : names) {
    const auto held = name_weight_.find(name);
    if (held != name_weight_.end() && held->second == weight) continue;
    drop(name);
    rtr_.ensureChannelSubscribe(name, {ch_, weight});
    name_weight_[name] = weight;
  }
}

void SubscriptionManager::Remove(const std::vector<WeightedName>& names) {
  for (const WeightedName& entry : names) drop(entry.name);
}

void SubscriptionManager::Replace(const std::vector<WeightedName>& names) {
  WeightedNamesMap unwanted = name_weight_;
  for (const WeightedName& entry : names) unwanted.erase(entry.name);
  Add(names);
  for (const auto& [name, weight] : unwanted) drop(name);
}

void SubscriptionManager::drop(const std::string& name) {
  if (name_weight_.erase(name) > 0) rtr_.upsert(name)->Unsubscribe(ch_);
}

}  // namespace tovak::router
