/*
 * Matches publishers with the subscribers of a channel. A publisher copies the subscriber list and
 * the current change signal under one shared lock, releases it and then waits. Subscribe and
 * Unsubscribe fire that signal after changing the list, which sends waiting publishers back for a
 * new copy. Since both were copied under the same lock, a change in between cannot be missed. The
 * counts in weights_ must always match the entries in chanz_.
 */
#include "core/pkg/cmd/router/channel.h"

#include <fmt/ranges.h>

#include <algorithm>
#include <mutex>

#include "core/pkg/errs/multi.h"

namespace tovak::router {
namespace {

std::string show(std::span<const int64_t> weights) {
  return fmt::format("[{}]", fmt::join(weights, " "));
}

}  // namespace

bool Channel::Subscribe(WeightedNamedConnHolder entry) {
  const std::lock_guard lock(mu_);
  if (closed_) return false;
  ++weights_[entry.weight];
  chanz_.push_back(std::move(entry));
  notifyChangeOccurredLocked();
  return true;
}

void Channel::Unsubscribe(const Queue& queue) {
  const std::lock_guard lock(mu_);
  const auto entry = std::ranges::find(chanz_, queue, &WeightedNamedConnHolder::ch);
  if (entry == chanz_.end()) return;
  // Must come before the swap, while `entry` still refers to the removed subscriber. Counts that
  // reach zero are erased, because the keys serve as the list of weights in use.
  if (--weights_[entry->weight] == 0) weights_.erase(entry->weight);
  // Swapping with the last entry avoids shifting the rest, so chanz_ keeps no particular order.
  std::swap(*entry, chanz_.back());
  chanz_.pop_back();
  notifyChangeOccurredLocked();
  // Starts the grace period, and only when the last subscriber leaves. A woken publisher cannot
  // read the old time, as the lock is still held.
  if (!hasSubscribersLocked()) last_sub_ = clock_.Monotonic();
}

Result<void> Channel::Publish(const Context& ctx, const NamedConnHolder& value, Duration grace) {
  while (true) {
    // False means that the subscribers changed, so it tries again with a new list. An error leaves
    // through TRY.
    if (TRY(publish(ctx, value, grace, {}))) return {};
  }
}

Result<void> Channel::PublishWeighted(const Context& ctx, const NamedConnHolder& value,
                                      Duration grace, Duration group_limit) {
  logger_.Debugf("PublishWeighted: starting weighted publish for channel [name={}]", name_);
  errs::MultiErrorBuilder errors(fmt::format("{} sni: ", name_));
  while (!ctx.Done()) {
    std::shared_lock lock(mu_);
    // The map is sorted, so the weights come out lowest first. They are copied because the view
    // must not be used after the unlock.
    const auto in_use = std::views::keys(weights_);
    const std::vector<int64_t> weights(in_use.begin(), in_use.end());
    const Signal change = change_occurred_;
    lock.unlock();

    if (weights.empty()) {
      const auto changed = awaitSubscribers(ctx, change, grace);
      if (changed) continue;
      errors.Add(changed.error());
      return errors.Build();
    }
    logger_.Debugf("PublishWeighted: attempting publish with weights {} for channel [name={}]",
                   show(weights), name_);
    // With weights 1, 5 and 9 the groups are {1}, {1, 5} and {1, 5, 9}. Earlier subscribers stay
    // in the running as heavier ones join.
    for (size_t count = 1; count <= weights.size(); ++count) {
      const Weights group = Weights(weights).first(count);
      const bool final = count == weights.size();
      // The last group has nobody left to add, so it waits on the caller's context without the
      // group limit.
      const Context limited = final ? ctx : Context(ctx.WithTimeout(group_limit, clock_));
      const auto delivered = publishToGroup(limited, value, grace, group, final);
      if (delivered && *delivered) return {};
      // The subscribers changed, so the weights may be out of date. Leaves the groups and starts
      // over from the lowest weight.
      if (delivered) break;
      errors.Add(
          delivered.error().Wrap(fmt::format("failed publishing for {} weights", show(group))));
    }
  }
  // The loop ends here only once the context is done, so Check() has an error to give.
  const Error ended = ctx.Check().error();
  logger_.Debugf("PublishWeighted: context canceled for channel [name={}, err={}]", name_, ended);
  errors.Add(ended);
  return errors.Build();
}

bool Channel::IsStaleSub(Instant cutoff) const {
  const std::shared_lock lock(mu_);
  return isStaleSubLocked(cutoff);
}

bool Channel::CloseIfStale(Instant cutoff) {
  const std::lock_guard lock(mu_);
  // Checked and closed under one exclusive lock, so no subscriber can slip in between. Once set,
  // closed_ stays set.
  closed_ = closed_ || isStaleSubLocked(cutoff);
  return closed_;
}

int64_t Channel::MinWeight() const {
  const std::shared_lock lock(mu_);
  return weights_.empty() ? 0 : weights_.begin()->first;
}

Instant Channel::LastSubscriber() const {
  const std::shared_lock lock(mu_);
  return hasSubscribersLocked() ? clock_.Monotonic() : last_sub_;
}

Result<bool> Channel::publish(const Context& ctx, const NamedConnHolder& value, Duration grace,
                              Weights filter) {
  // Released before withinGrace(), which takes the same lock again through LastSubscriber().
  std::shared_lock lock(mu_);
  const std::vector<Queue> subs = getSubsForLocked(filter);
  const Signal change = change_occurred_;
  lock.unlock();

  // The grace period applies only while nobody is there to take the value. Otherwise the caller's
  // context alone limits the wait.
  const Context wait = subs.empty() ? withinGrace(ctx, grace) : ctx;
  const int code = PubSelect(value, wait, change, subs);
  if (code == kContextDone) return Fail(wait.Check().error());
  return code >= kTaken;
}

Result<bool> Channel::publishToGroup(const Context& ctx, const NamedConnHolder& value,
                                     Duration grace, Weights group, bool final) {
  logger_.Debugf("PublishWeighted: trying weight group {} for channel [name={}, final={}]",
                 show(group), name_, final);
  const auto delivered = publish(ctx, value, grace, group);
  if (!delivered) {
    logger_.Debugf("PublishWeighted: failed publishing for weight group {} [name={}, err={}]",
                   show(group), name_, delivered.error());
  } else if (*delivered) {
    logger_.Debugf(
        "PublishWeighted: successfully published to weight group {} for channel [name={}]",
        show(group), name_);
  } else {
    logger_.Debugf(
        "PublishWeighted: subscribers changed during publish, restarting for channel [name={}]",
        name_);
  }
  return delivered;
}

Result<void> Channel::awaitSubscribers(const Context& ctx, const Signal& change,
                                       Duration grace) const {
  logger_.Debugf("PublishWeighted: no subscribers available for channel [name={}], waiting", name_);
  const Context wait = withinGrace(ctx, grace);
  // Index 0 is the change signal, the first argument. Otherwise the wait context has ended,
  // through the caller or the grace period.
  if (WaitAny(change, wait) == 0) {
    logger_.Debugf("PublishWeighted: subscribers changed, retrying for channel [name={}]", name_);
    return {};
  }
  const Error ended = wait.Check().error();
  logger_.Debugf(
      "PublishWeighted: deadline exceeded while waiting for subscribers [name={}, err={}]", name_,
      ended);
  return Fail(ended);
}

Context Channel::withinGrace(const Context& ctx, Duration grace) const {
  // With a grace of 10 seconds and the last subscriber gone for 4, 6 seconds remain. A channel
  // that never had one counts from its construction.
  return ctx.WithTimeout(grace - clock_.Since(LastSubscriber()), clock_);
}

std::vector<Queue> Channel::getSubsForLocked(Weights filter) const {
  std::vector<Queue> subs;
  for (const auto& [queue, weight] : chanz_) {
    if (filter.empty() || std::ranges::count(filter, weight) > 0) subs.push_back(queue);
  }
  return subs;
}

}  // namespace tovak::router
