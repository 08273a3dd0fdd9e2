#include "core/pkg/cmd/router/router.h"

#include <atomic>

#include "base/testing/testing.h"

namespace tovak::router {
namespace {

using test::ErrorOf;
using test::Eventually;

const NamedConnHolder kValue{.name = "a"};

std::vector<Queue> makeQueues(size_t count) {
  std::vector<Queue> queues(count);
  for (Queue& queue : queues) queue = std::make_shared<HandOff>();
  return queues;
}

// Keeps receiving, and returns once it waits for the first time.
void receiveOn(TaskGroup& tasks, const Queue& queue) {
  tasks.Go([queue](const Context& ctx) {
    while (queue->Receive(ctx)) continue;
  });
  ASSERT_TRUE(Eventually([&] { return queue->HasReceiver(); }));
}

TEST(PubSelect, NamesWhatHappenedAndOffersToTheFirst64Only) {
  const auto queues = makeQueues(70);
  TaskGroup tasks;
  receiveOn(tasks, queues[64]);
  EXPECT_EQ(PubSelect(kValue, Context().WithTimeout(10ms), {}, queues), kContextDone);
  const Signal change;
  change.Fire();
  EXPECT_EQ(PubSelect(kValue, {}, change, queues), kChanged);
  receiveOn(tasks, queues[63]);
  EXPECT_EQ(PubSelect(kValue, {}, {}, queues), 65);
  EXPECT_FALSE(queues[0]->Receive(Context().WithTimeout(1ms))) << "an offer was left behind";
}

TEST(PubSelect, FavoursNobody) {
  const auto queues = makeQueues(3);
  TaskGroup tasks;
  for (const Queue& queue : queues) receiveOn(tasks, queue);
  std::set<int> codes;
  EXPECT_TRUE(Eventually([&] {
    codes.insert(PubSelect(kValue, Context().WithTimeout(0s), {}, queues));
    return codes == std::set{0, 2, 3, 4};
  }));
}

TEST(PubSelect, BothSidesAgreeOnEachDeliveryWhileTheirTimeRunsOut) {
  const auto queues = makeQueues(2);
  std::atomic<int> sent = 0, received = 0;
  TaskGroup receivers, publishers;
  for (const Queue& queue : queues) {
    receivers.Go([&](const Context& ctx) {
      while (!ctx.Done()) received += queue->Receive(ctx.WithTimeout(20us)).has_value();
    });
  }
  for (int i = 0; i < 3; ++i) {
    publishers.Go([&](const Context& ctx) {
      while (sent < 1000) sent += PubSelect(kValue, ctx.WithTimeout(20us), {}, queues) >= kTaken;
    });
  }
  publishers.Wait();
  receivers.Stop();
  EXPECT_EQ(received, sent);
}

TEST(Router, PublishesToASubscriberForAsLongAsItRuns) {
  Router router;
  EXPECT_EQ(ErrorOf(router.PublishOne({}, kValue)), "no channel alive for publish");
  EXPECT_EQ(ErrorOf(router.SubscribeMany({}, {})), "nothing to subscribe");
  const Signal change = router.ChangeOccurred();
  TaskGroup tasks;
  tasks.Go([&](const Context& ctx) {
    EXPECT_EQ(test::Must(router.SubscribeMany(ctx, {"b", "a"})).name, "a");
  });
  ASSERT_TRUE(Eventually([&] { return router.Subscriptions() == Names{"a", "b"}; }));
  EXPECT_FALSE(change.Fired());
  EXPECT_OK(router.PublishOne({}, kValue));
  tasks.Wait();
  EXPECT_TRUE(change.Fired());
  EXPECT_TRUE(router.Empty());
  EXPECT_EQ(ErrorOf(router.PublishOne({}, kValue)), "context deadline exceeded");
}

TEST(Router, KeepsANameThroughItsGracePeriodAndThenCollectsIt) {
  FakeClock clock;
  Router router({.stale_channel_threshold = 10s}, clock);
  ASSERT_OK(router.Subscribe("a", [](HandOff&) { return Result<void>(); }));
  TaskGroup tasks;
  tasks.Go([&](const Context& ctx) { EXPECT_OK(router.PublishOne(ctx, kValue)); });
  ASSERT_TRUE(clock.AwaitTimer(10s));
  EXPECT_OK(router.SubscribeMany({}, {"a"}));
  tasks.Wait();

  clock.Advance(10s);
  router.RemoveChannelIfStale("a");
  EXPECT_TRUE(router.IsPublishable("a"));
  clock.Advance(1ms);
  EXPECT_FALSE(router.IsPublishable("a"));
  router.StartGC({}, 1min);
  ASSERT_TRUE(clock.AwaitTimer(1min));
  EXPECT_EQ(ErrorOf(router.PublishOne({}, kValue)), "no channel alive for publish");
}

TEST(Router, FollowsDynamicSubscriptions) {
  Router router({.weight_bias = 1});
  EXPECT_OK(router.SubscribeDyn([&](HandOff&, SubscriptionManager& names) {
    names.Add({{"a", 5}, {"b", 20000}, {"c", 0}});
    names.Replace({{"a", 2}, {"b", 20000}, {"d", 0}});
    names.Remove({{"d"}});
    EXPECT_EQ(router.WeightedSubscriptions(), (WeightedNamesMap{{"a", 3}, {"b", 9999}}));
    return Result<void>();
  }));
  EXPECT_TRUE(router.Empty());
}

TEST(Channel, LetsAHigherWeightJoinOnlyAfterTheGroupLimit) {
  FakeClock clock;
  Channel channel("a", tovaklog::ExtraOrNoop("router"), clock);
  const auto queues = makeQueues(2);
  channel.Subscribe({queues[0], 5});
  channel.Subscribe({queues[1], 0});
  const Signal published;
  TaskGroup tasks;
  receiveOn(tasks, queues[0]);
  tasks.Go([&](const Context& ctx) {
    EXPECT_OK(channel.PublishWeighted(ctx, kValue, 0s, 3s));
    published.Fire();
  });
  ASSERT_TRUE(clock.AwaitTimer(3s));
  EXPECT_FALSE(published.Fired());
  clock.Advance(3s);
  published.Wait();

  for (const Queue& queue : queues) channel.Unsubscribe(queue);
  EXPECT_EQ(ErrorOf(channel.PublishWeighted({}, kValue, 0s, 3s)),
            "a sni: context deadline exceeded");
  EXPECT_TRUE(channel.CloseIfStale(clock.Monotonic() + 1ns));
  EXPECT_FALSE(channel.Subscribe({queues[0]}));
}

}  // namespace
}  // namespace tovak::router
