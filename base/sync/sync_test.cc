#include <poll.h>

#include <atomic>

#include "base/sync/channel.h"
#include "base/sync/signal.h"
#include "base/sync/task_group.h"
#include "base/sync/timer.h"
#include "base/testing/testing.h"

namespace tovak {
namespace {

bool readable(int fd) {
  pollfd entry{.fd = fd, .events = POLLIN};
  return poll(&entry, 1, 0) == 1;
}

TEST(Context, CancellationTravelsDownButNotUp) {
  CancelContext top;
  CancelContext middle = top.WithCancel();
  Context bottom = middle.WithCancel().WithCancel();
  EXPECT_FALSE(readable(bottom.fd()));

  middle.Cancel();
  EXPECT_FALSE(top.Done());
  EXPECT_TRUE(bottom.Check().error().Is(kErrCanceled));
  EXPECT_TRUE(readable(bottom.fd()));
  Context late = bottom.WithCancel();
  EXPECT_TRUE(readable(late.fd()));
}

TEST(Context, DeadlineFollowsTheMonotonicClock) {
  FakeClock clock;
  Context ctx = Context().WithTimeout(10s, clock).WithCancel();
  clock.Set(clock.Now() + 24h);
  clock.Advance(9s);
  EXPECT_OK(ctx.Check());
  clock.Advance(1s);
  EXPECT_EQ(test::ErrorOf(ctx.Check()), "context deadline exceeded");
}

TEST(Context, RealDeadlineWakesASleeperDespiteALaterAlarm) {
  Context later = Context().WithTimeout(1h);
  EXPECT_TRUE(later.Sleep(1ms));
  EXPECT_FALSE(later.WithTimeout(5ms).Sleep(Duration::max()));
}

TEST(Context, OnDoneRunsOnceAndNotAfterWithdrawal) {
  CancelContext ctx;
  int calls = 0;
  auto kept = ctx.OnDone([&] { calls += 1; });
  (void)ctx.OnDone([&] { calls += 100; });
  ctx.Cancel();
  ctx.Cancel();
  auto late = ctx.OnDone([&] { calls += 10; });
  EXPECT_EQ(calls, 11);
}

TEST(Channel, IsBoundedAndDrainsAfterClose) {
  Channel<int> channel(2);
  EXPECT_TRUE(channel.TrySend(1));
  EXPECT_TRUE(channel.TrySend(2));
  EXPECT_FALSE(channel.TrySend(3));
  EXPECT_FALSE(channel.Send(Context().WithTimeout(1ms), 3));
  channel.Close();
  EXPECT_EQ(channel.Receive(), 1);
  EXPECT_FALSE(channel.TrySend(4));
  EXPECT_EQ(channel.Receive(), 2);
  EXPECT_EQ(channel.Receive(), std::nullopt);
}

TEST(Channel, LosesNothingBetweenManyThreads) {
  Channel<int> channel(1);
  std::atomic<int> sum = 0;
  TaskGroup senders, receivers;
  for (int i = 0; i < 4; ++i) {
    senders.Go([&](const Context& ctx) {
      for (int n = 1; n <= 200; ++n) channel.Send(ctx, n);
    });
    receivers.Go([&](const Context& ctx) {
      while (auto n = channel.Receive(ctx)) sum += *n;
    });
  }
  senders.Wait();
  channel.Close();
  receivers.Wait();
  EXPECT_EQ(sum, 4 * 20'100);
}

TEST(Ticker, KeepsItsPhaseAndMergesMissedTicks) {
  FakeClock clock;
  Ticker tick(clock, 10s);
  clock.Advance(35s);
  EXPECT_TRUE(tick.Take());
  EXPECT_FALSE(tick.Take());
  EXPECT_TRUE(clock.AwaitTimer(5s));
}

TEST(WaitAny, WakesForWhicheverComesFirst) {
  FakeClock clock;
  Signal never;
  Channel<size_t> woken(1);
  TaskGroup tasks;
  tasks.Go([&](const Context& ctx) { woken.TrySend(WaitAny(ctx, never, Timer(clock, 1min))); });
  ASSERT_TRUE(clock.AwaitTimer(1min));
  clock.Advance(1min);
  EXPECT_EQ(woken.Receive(), 2);
}

TEST(TaskGroup, StopCancelsJoinsAndRefusesMore) {
  std::atomic<int> ended = 0;
  TaskGroup tasks;
  auto wait = [&](const Context& ctx) {
    ctx.Wait();
    ++ended;
  };
  tasks.Go(wait);
  tasks.Go(wait)->Cancel();
  tasks.Go([](const Context&) { throw std::runtime_error("thrown by a test"); });
  ASSERT_TRUE(test::Eventually([&] { return tasks.running() == 1; }));
  tasks.Stop();
  EXPECT_EQ(ended, 2);
  EXPECT_FALSE(tasks.Go(wait));
}

}  // namespace
}  // namespace tovak
