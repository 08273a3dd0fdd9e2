#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <new>

#include "base/sync/channel.h"
#include "base/sync/pool.h"
#include "base/sync/signal.h"
#include "base/sync/task_group.h"
#include "base/sync/timer.h"
#include "base/testing/testing.h"

// The thread sanitizer brings an operator new of its own, which another would clash with.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define UNDER_THREAD_SANITIZER
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(UNDER_THREAD_SANITIZER)
#define FAILS_ALLOCATIONS 0
#else
#define FAILS_ALLOCATIONS 1
#endif

namespace {
// Counts down the allocations of the thread that sets it: the one it reaches 0 at fails.
thread_local int allocations_until_failure = 0;
}  // namespace

#if FAILS_ALLOCATIONS
void* operator new(std::size_t size) {
  if (allocations_until_failure > 0 && --allocations_until_failure == 0) throw std::bad_alloc();
  if (void* allocated = std::malloc(size == 0 ? 1 : size)) return allocated;
  throw std::bad_alloc();
}
void operator delete(void* allocated) noexcept { std::free(allocated); }
void operator delete(void* allocated, std::size_t) noexcept { std::free(allocated); }
#endif

namespace tovak {
namespace {

size_t liveThreads() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return std::distance(begin(tasks), end(tasks));
}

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

// Whichever allocation fails in Go(), it leaves nothing behind: the task is not run, nor listed as
// running, and the group still stops.
TEST(TaskGroup, AGoThatRunsOutOfMemoryLeavesNothingBehind) {
  if (!FAILS_ALLOCATIONS) GTEST_SKIP() << "allocations cannot be made to fail here";
  for (int nth = 1;; ++nth) {
    ASSERT_LT(nth, 100) << "Go() never got the memory it asked for";
    auto* tasks = new TaskGroup;
    std::atomic<bool> ran = false;
    TaskGroup::Task task = [&](const Context&) { ran = true; };
    bool went = false;
    allocations_until_failure = nth;
    try {
      went = tasks->Go(std::move(task)).has_value();
    } catch (const std::bad_alloc&) {
    }
    const bool failed = allocations_until_failure == 0;
    allocations_until_failure = 0;
    if (!failed) {
      EXPECT_TRUE(went);
      tasks->Stop();
      delete tasks;
      EXPECT_TRUE(ran);
      break;
    }
    EXPECT_FALSE(went) << nth;
    EXPECT_EQ(tasks->running(), 0) << "listed with no thread, at allocation " << nth;
    // Otherwise it would never stop: it is let go.
    if (tasks->running() != 0) continue;
    tasks->Stop();
    delete tasks;
    EXPECT_FALSE(ran) << nth;
  }
}

// Threads that end under churn, as a server's connections do, are each joined once gone, and none
// waits for another: not even for one that is slow to exit.
TEST(TaskGroup, ThreadsThatEndGoAtOnce) {
  static std::atomic<bool> go_on = false;
  struct Lingering {
    ~Lingering() { go_on.wait(false); }
  };
  const size_t before = liveThreads();
  TaskGroup tasks;
  tasks.Go([](const Context&) { thread_local Lingering stays_after_its_task; });
  ASSERT_TRUE(test::Eventually([&] { return tasks.running() == 0; }));

  constexpr size_t kAtOnce = 8;
  size_t most = 0;
  for (int i = 0; i < 2000; ++i) {
    while (tasks.running() >= kAtOnce) std::this_thread::yield();
    ASSERT_TRUE(tasks.Go([](const Context&) {}));
    if (i % 8 == 0) most = std::max(most, liveThreads() - before);
  }
  // The lingering one, those at work, and a few on their way out.
  EXPECT_LE(most, 1 + kAtOnce + 8);
  go_on = true;
  go_on.notify_all();
  tasks.Wait();
  EXPECT_TRUE(test::Eventually([&] { return liveThreads() == before; }));
}

// However many ask at once, a bound counts every thread until it is gone.
TEST(TaskGroup, RunsNoMoreThreadsThanItIsGiven) {
  constexpr size_t kMost = 8, kStarters = 4;
  const size_t before = liveThreads();
  std::atomic<size_t> most = 0;
  TaskGroup tasks, starters;
  for (size_t i = 0; i < kStarters; ++i) {
    starters.Go([&](const Context&) {
      for (int n = 0; n < 200; ++n) {
        ASSERT_TRUE(tasks.Go({}, [](const Context&) { Context().Sleep(5ms); }, kMost));
        const size_t now = std::max(liveThreads(), before + kStarters) - before - kStarters;
        for (size_t seen = most; now > seen && !most.compare_exchange_weak(seen, now);) continue;
      }
    });
  }
  starters.Wait();
  // With the clock's thread, and a few joined that the system has not yet let go of.
  EXPECT_LE(most, kMost + 8);
  const CancelContext done;
  done.Cancel();
  EXPECT_FALSE(tasks.Go(done, [](const Context&) {}, 0)) << "it would have waited for good";
}

TEST(Pool, RunsEachJobAtOnceWhileThreadsMayStillStart) {
  constexpr int kRounds = 20;
  // They outlive the pool, which runs what it was handed before it goes.
  std::deque<Signal> releases(kRounds), seconds(kRounds);
  Pool pool(2 * kRounds, 0, 1s);
  const Signal warm;
  ASSERT_TRUE(pool.Run([&](const Context&) { warm.Fire(); }));
  warm.Wait();
  for (int round = 0; round < kRounds; ++round) {
    // Handed over back to back, most often before an idle thread wakes for the first: the second
    // must not wait in line behind the first, which holds its thread.
    const Signal& release = releases[round];
    const Signal& second = seconds[round];
    ASSERT_TRUE(pool.Run([&](const Context&) { release.Wait(); }));
    ASSERT_TRUE(pool.Run([&](const Context&) { second.Fire(); }));
    EXPECT_TRUE(second.Wait(Context().WithTimeout(5s))) << "round " << round;
    release.Fire();
  }
}

TEST(Pool, BoundsItsThreadsAndLetsIdleOnesGo) {
  const size_t before = liveThreads();
  Pool pool(4, 1, 50ms);
  std::atomic<int> done = 0;
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(pool.Run([&](const Context&) {
      Context().Sleep(2ms);
      ++done;
    }));
  }
  EXPECT_LE(pool.threads(), 4u);
  EXPECT_TRUE(test::Eventually([&] { return done == 40; }));
  EXPECT_TRUE(test::Eventually([&] { return pool.threads() == 1; })) << pool.threads();
  EXPECT_LE(liveThreads(), before + 4 + 1);  // With the clock's thread.
}

TEST(Pool, TellsWhenItIsBackToItsKeptThreadsAfterEachBurst) {
  std::atomic<int> shrunk = 0;
  std::atomic<size_t> threads_then = 0;
  // Declared before the pool, which calls it until it goes.
  std::function<void()> tell;
  Pool pool(4, 1, 20ms, [&] { tell(); });
  tell = [&] {
    threads_then = pool.threads();
    ++shrunk;
  };
  for (int burst = 1; burst <= 2; ++burst) {
    const Signal release;
    std::atomic<int> started = 0;
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(pool.Run([&](const Context&) {
        ++started;
        release.Wait();
      }));
    }
    ASSERT_TRUE(test::Eventually([&] { return started == 4; }));
    EXPECT_EQ(shrunk, burst - 1) << "told while its threads were at work";
    release.Fire();
    EXPECT_TRUE(test::Eventually([&] { return shrunk == burst; }));
    EXPECT_EQ(threads_then, 1u);
    EXPECT_EQ(pool.threads(), 1u);
  }
  EXPECT_EQ(shrunk, 2) << "told once for each burst, by the last thread to go";
}

TEST(Pool, ReplacesAThreadThatAJobEndedByThrowing) {
  Pool pool(1);
  const Signal ran;
  ASSERT_TRUE(pool.Run([](const Context&) { throw std::runtime_error("job failed"); }));
  ASSERT_TRUE(pool.Run([&](const Context&) { ran.Fire(); }));
  EXPECT_TRUE(ran.Wait(Context().WithTimeout(5s)));
}

}  // namespace
}  // namespace tovak
