#include "base/http/budget.h"

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/sync/task_group.h"
#include "base/testing/testing.h"

namespace tovak::http {
namespace {

TEST(Budget, ServesThoseInLineFirstComeFirstServed) {
  Budget budget(10, 5s);
  std::optional<Budget::Lease> holder(&budget);
  ASSERT_TRUE(holder->Grow(8));
  EXPECT_FALSE(Budget::Lease(&budget).Grow(11)) << "more than there is at all";
  EXPECT_FALSE(Budget::Lease(&budget).Grow(5, /*wait=*/false));

  std::atomic<bool> large = false, small = false;
  TaskGroup waiting;
  waiting.Go([&](const Context&) {
    Budget::Lease lease(&budget);
    large = lease.Grow(5);
  });
  ASSERT_TRUE(test::Eventually([&] { return !Budget::Lease(&budget).Grow(1, false); }))
      << "the large one is in line";
  waiting.Go([&](const Context&) {
    Budget::Lease lease(&budget);
    small = lease.Grow(1);
  });
  Context().Sleep(100ms);
  EXPECT_FALSE(small) << "the small one passed the large one, which came first";
  holder.reset();
  waiting.Wait();
  // Once there is room for both, they are served together, in either order.
  EXPECT_TRUE(large);
  EXPECT_TRUE(small);
  EXPECT_TRUE(Budget::Lease(&budget).Grow(10, false)) << "all was given back";
}

TEST(Budget, AnOwnerThatMustNotWaitAsksAndIsToldInTurn) {
  Budget budget(10, 5s);
  std::optional<Budget::Lease> holder(std::in_place, &budget, "a");
  ASSERT_TRUE(holder->Grow(8));
  std::atomic<int> told = 0;
  Budget::Lease first(&budget, "b"), second(&budget, "c"), gone(&budget, "d");
  using Asked = Budget::Lease::Asked;
  EXPECT_EQ(first.Ask(2, [&] { ++told; }), Asked::kGranted) << "free at once, and not told";
  EXPECT_EQ(second.Ask(3, [&] { ++told; }), Asked::kInLine);
  EXPECT_EQ(gone.Ask(3, [&] { ++told; }), Asked::kInLine);
  EXPECT_EQ(Budget::Lease(&budget, "f").Ask(11, [&] { ++told; }), Asked::kNever)
      << "more than there is at all";
  EXPECT_FALSE(gone.Withdraw()) << "it left the line before it was served";
  EXPECT_FALSE(Budget::Lease(&budget, "e").Grow(1, /*wait=*/false)) << "it passed one in line";
  holder.reset();
  EXPECT_EQ(told, 1);
  EXPECT_EQ(second.held(), 3u);
  EXPECT_EQ(gone.held(), 0u);
  EXPECT_TRUE(second.Withdraw()) << "it had been served";
  EXPECT_TRUE(Budget::Lease(&budget).Grow(5, /*wait=*/false)) << "what was withdrawn is free";
}

TEST(Budget, GivesUpAfterItsPatience) {
  Budget budget(10, 50ms);
  Budget::Lease holder(&budget);
  ASSERT_TRUE(holder.Grow(10));
  Budget::Lease late(&budget);
  EXPECT_FALSE(late.Grow(1));
  EXPECT_EQ(late.held(), 0u);
  EXPECT_TRUE(Budget::Lease(nullptr).Grow(1 << 30)) << "no budget, no bound";
  EXPECT_TRUE(Budget::Lease(&budget).Grow(0));
}

// A budget of 1 MiB keeps 128 KiB for small requests.
constexpr size_t kLargeRoom = (1 << 20) - (128 << 10);

TEST(Budget, SmallRequestsHaveRoomThatLargeOnesWaitingCannotTake) {
  Budget budget(1 << 20, 5s);
  std::optional<Budget::Lease> large(std::in_place, &budget, "a");
  ASSERT_TRUE(large->Grow(kLargeRoom));
  EXPECT_FALSE(Budget::Lease(&budget, "b").Grow(kLargeRoom + 1)) << "never fits";
  EXPECT_EQ(Budget::Lease(&budget, "b").Ask(kLargeRoom + 1, [] {}), Budget::Lease::Asked::kNever);

  std::atomic<bool> waited = false;
  TaskGroup waiting;
  waiting.Go([&](const Context&) {
    Budget::Lease more(&budget, "a");
    waited = more.Grow(Budget::kSmall + 1);
  });
  Context().Sleep(50ms);
  Budget::Lease small(&budget, "a"), other(&budget, "a");
  EXPECT_TRUE(small.Grow(Budget::kSmall, /*wait=*/false));
  EXPECT_TRUE(other.Grow(Budget::kSmall, /*wait=*/false));
  EXPECT_FALSE(Budget::Lease(&budget, "a").Grow(1, /*wait=*/false)) << "the budget is spent";
  EXPECT_FALSE(small.Grow(1, /*wait=*/false)) << "a small one that grows is large";
  EXPECT_FALSE(waited);
  large.reset();
  waiting.Wait();
  EXPECT_TRUE(waited);
}

// A lease of `bytes` whose body arrives, due at `due` (with no grace, it keeps no pace).
struct Arriving {
  Arriving(Budget& budget, std::string peer, size_t bytes, Instant due = {},
           std::optional<Duration> grace = {})
      : lease(&budget, std::move(peer), cut) {
    lease.Due(due, grace);
    EXPECT_TRUE(lease.Grow(bytes, /*wait=*/false));
  }

  bool Cut() const { return lease.Cut() && cut.Done() && lease.held() == 0; }
  // Told to give way, it still holds its room.
  bool Asked() const { return lease.Yielding() && cut.Done() && lease.held() > 0; }

  CancelContext cut;
  Budget::Lease lease;
};

TEST(Budget, APeerThatHoldsLessCutsTheSlowestBodyOfThePeerThatHoldsTheMost) {
  Budget budget(1 << 20, 5s);
  const Instant now = SystemClock().Monotonic();
  std::optional<Arriving> fast(std::in_place, budget, "a", 256 << 10, now + 3s);
  Arriving slowest(budget, "a", 256 << 10, now + 1s), slow(budget, "a", 256 << 10, now + 2s),
      other(budget, "b", 96 << 10, now);
  Budget::Lease done(&budget, "c");
  ASSERT_TRUE(done.Grow(32 << 10));

  Budget::Lease newcomer(&budget, "d");
  EXPECT_TRUE(newcomer.Grow(200 << 10, /*wait=*/false));
  EXPECT_TRUE(slowest.Cut());
  EXPECT_FALSE(slowest.lease.Grow(1)) << "a lease cut stays cut";
  EXPECT_FALSE(fast->Cut() || slow.Cut() || other.Cut());

  // The peer that holds the most cuts nobody, nor does one that would hold more than it.
  EXPECT_FALSE(Budget::Lease(&budget, "a").Grow(200 << 10, /*wait=*/false));
  EXPECT_FALSE(Budget::Lease(&budget, "b").Grow(420 << 10, /*wait=*/false));
  EXPECT_FALSE(fast->Cut() || slow.Cut() || other.Cut());
  // A body that has come holds its room while its handler works. The one that came first is told
  // to give way, but for one that can wait only, and keeps its room until its owner drops it.
  fast->lease.Settled();
  slow.lease.Settled();
  Budget::Lease later(&budget, "e");
  EXPECT_FALSE(later.Grow(200 << 10, /*wait=*/false));
  EXPECT_FALSE(fast->cut.Done() || slow.cut.Done());
  std::atomic<bool> grew = false;
  TaskGroup waiting;
  waiting.Go([&](const Context&) { grew = later.Grow(200 << 10); });
  ASSERT_TRUE(test::Eventually([&] { return fast->cut.Done(); }));
  EXPECT_TRUE(fast->Asked());
  EXPECT_FALSE(slow.cut.Done() || other.cut.Done()) << "more was asked than the room it needs";
  EXPECT_FALSE(grew) << "it was given room that a handler at work still holds";
  fast.reset();
  waiting.Wait();
  EXPECT_TRUE(grew);
  EXPECT_FALSE(slow.cut.Done() || other.cut.Done());
}

TEST(Budget, ARequestWhoseHandlerWorksGivesWayOnlyToWhatLeavesItsPeerNoPoorer) {
  Budget budget(1 << 20, 5s, {"tunnel"});
  const Instant now = SystemClock().Monotonic();
  std::optional<Arriving> older(std::in_place, budget, "tunnel", 300 << 10, now);
  Arriving small(budget, "tunnel", 32 << 10, now), younger(budget, "tunnel", 300 << 10, now),
      alone(budget, "a", 250 << 10, now);
  for (Arriving* working : {&small, &*older, &younger, &alone}) working->lease.Settled();
  // Whom a waiter would tell to give way, it tells at once.
  const auto briefly = [] { return Context().WithTimeout(100ms); };
  EXPECT_FALSE(Arriving(budget, "tunnel", 0, now + 3s).lease.Grow(100 << 10, true, briefly()))
      << "a peer that stands for many cuts only its own whose bytes are on their way";
  EXPECT_FALSE(Budget::Lease(&budget, "b").Grow(350 << 10, true, briefly()))
      << "a peer left poorer than the waiter would cut back";
  EXPECT_FALSE(older->cut.Done() || younger.cut.Done() || alone.cut.Done());

  Budget::Lease newcomer(&budget, "b");
  std::atomic<bool> grew = false;
  TaskGroup waiting;
  waiting.Go([&](const Context&) { grew = newcomer.Grow(200 << 10); });
  ASSERT_TRUE(test::Eventually([&] { return older->cut.Done(); }));
  EXPECT_TRUE(older->Asked());
  EXPECT_FALSE(younger.cut.Done() || alone.cut.Done());
  EXPECT_FALSE(small.cut.Done()) << "a small one, which would not have helped, has worked longest";
  older.reset();
  waiting.Wait();
  EXPECT_TRUE(grew);
  EXPECT_FALSE(Arriving(budget, "tunnel", 0, now + 3s).lease.Grow(200 << 10, true, briefly()))
      << "nor does the one that gave way cut back";
  EXPECT_FALSE(newcomer.Cut() || younger.cut.Done() || alone.cut.Done());
}

TEST(Budget, BytesOnTheirWayLoseTheirRoomOnlyWhenTheyAreSlow) {
  // Time moves only when the test says: a busy machine may stall the test between two lines for
  // longer than bytes may lag.
  FakeClock clock;
  Budget budget(1 << 20, 5s, {}, clock);
  const Instant now = clock.Monotonic();
  // All of one peer: bytes that keep their least rate, bytes well behind it, and a body none of
  // whose bytes have come; together nearly all the room of large requests.
  Arriving keeping(budget, "a", 400 << 10), behind(budget, "a", 200 << 10),
      unbegun(budget, "a", 200 << 10);
  keeping.lease.Due(now + 65s, 60s);  // Ahead of its pace.
  behind.lease.Due(now + 55s, 60s);
  unbegun.lease.Due(now + 60s, 60s, /*begun=*/false);

  Budget::Lease first(&budget, "b");
  EXPECT_TRUE(first.Grow(250 << 10, /*wait=*/false));
  EXPECT_TRUE(behind.Cut()) << "the slowest went first";
  EXPECT_FALSE(keeping.Cut() || unbegun.Cut());
  // One given room a moment ago has yet to begin; a moment later it has not. The room is asked by
  // "b" again, which "a" could give only by holding less than "b" would, beyond its share as it is.
  Budget::Lease second(&budget, "b");
  EXPECT_FALSE(second.Grow(200 << 10, /*wait=*/false));
  EXPECT_FALSE(unbegun.Cut() || keeping.Cut());
  clock.Advance(2s);
  EXPECT_TRUE(second.Grow(200 << 10));
  EXPECT_TRUE(unbegun.Cut());
  EXPECT_FALSE(keeping.Cut());
  Budget::Lease third(&budget, "d");
  EXPECT_FALSE(third.Grow(200 << 10, true, Context().WithTimeout(100ms)))
      << "bytes that keep their pace lost their room";
  EXPECT_FALSE(keeping.Cut());

  // Those that fall behind later are judged as they are then.
  keeping.lease.Due(clock.Monotonic() + 50s, 60s);
  EXPECT_TRUE(third.Grow(200 << 10));
  EXPECT_TRUE(keeping.Cut());
}

TEST(Budget, RoomIsTakenOnlyFromAPeerThatHoldsClearlyMoreAndTiesTakeTurns) {
  // Due now without a grace: all of them are behind, and might be cut.
  const Instant behind = SystemClock().Monotonic();
  {
    Budget budget(1 << 20, 5s);
    Arriving longer(budget, "a", (280 << 10) + 2, behind), other(budget, "b", 280 << 10, behind),
        another(budget, "c", 280 << 10, behind);
    EXPECT_FALSE(Budget::Lease(&budget, "d").Grow(280 << 10, /*wait=*/false));
    EXPECT_FALSE(longer.Cut() || other.Cut() || another.Cut())
        << "a body a few bytes longer is no reason to trade room";
  }
  Budget budget(1 << 20, 5s);
  Arriving a1(budget, "a", 200 << 10, behind), a2(budget, "a", 200 << 10, behind),
      b1(budget, "b", 200 << 10, behind), b2(budget, "b", 200 << 10, behind);
  std::optional<Budget::Lease> first(std::in_place, &budget, "c");
  EXPECT_TRUE(first->Grow(200 << 10, /*wait=*/false));
  EXPECT_TRUE(a1.Cut()) << "of two that hold as much, the one that came first gives first";
  EXPECT_FALSE(a2.Cut() || b1.Cut() || b2.Cut());
  first.reset();
  Arriving a3(budget, "a", 200 << 10, behind);
  EXPECT_TRUE(Budget::Lease(&budget, "d").Grow(200 << 10, /*wait=*/false));
  EXPECT_TRUE(b1.Cut()) << "the one that gave last does not give again";
  EXPECT_FALSE(a2.Cut() || a3.Cut() || b2.Cut());
}

TEST(Budget, APeerBeyondItsShareGivesItsYoungestBodyToAPeerWithinItWhateverItsPace) {
  Budget budget(1 << 20, 5s);
  // Bodies of 200 KiB, all well ahead of their pace, of each peer in the order they came.
  std::map<std::string, std::vector<std::unique_ptr<Arriving>>> bodies;
  const auto send = [&](const std::string& peer) {
    auto body = std::make_unique<Arriving>(budget, peer, 0, SystemClock().Monotonic() + 120s, 60s);
    if (!body->lease.Grow(200 << 10, /*wait=*/false)) return false;
    bodies[peer].push_back(std::move(body));
    return true;
  };
  const auto cut = [&](const std::string& peer) {
    std::string which;
    for (const auto& body : bodies[peer]) which += body->Cut() ? 'x' : '-';
    return which;
  };
  // Four of "a" hold 800 of the 896 KiB that large requests may hold.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(send("a"));
  // Two peers have 448 KiB each.
  EXPECT_TRUE(send("b"));
  EXPECT_EQ(cut("a"), "---x") << "the body that came last has the most left to come";
  EXPECT_TRUE(send("b"));
  EXPECT_EQ(cut("a"), "--xx");
  EXPECT_FALSE(send("a")) << "peers within their share do not trade room";
  EXPECT_FALSE(send("b"));
  // A third peer makes the shares smaller: both hold as much beyond theirs, and "a" gave last.
  EXPECT_TRUE(send("c"));
  EXPECT_EQ(cut("b"), "-x");
  EXPECT_EQ(cut("a"), "--xx");
  // Then "a" alone holds more than its share, and gives to a fourth.
  EXPECT_TRUE(send("d"));
  EXPECT_EQ(cut("a"), "-xxx");
  EXPECT_EQ(cut("b") + cut("c"), "-x-") << "a peer within its share is never cut";
  // Each holds more than a fifth's share, but would be left with less than the fifth peer would.
  EXPECT_FALSE(send("e"));
  EXPECT_EQ(cut("a") + cut("b") + cut("c") + cut("d"), "-xxx-x--");
}

TEST(Budget, RepliesThatKeepTheirPaceAreSparedThoughTheirPeerIsBeyondItsShare) {
  Budget budget(1 << 20, 5s);
  // Four replies of "a", well ahead of their pace, hold 800 of the 896 KiB of large requests.
  std::vector<std::unique_ptr<Arriving>> replies;
  for (int i = 0; i < 4; ++i) {
    replies.push_back(std::make_unique<Arriving>(budget, "a", 200 << 10));
    replies.back()->lease.Leaving(SystemClock().Monotonic() + 120s, 60s);
  }
  EXPECT_FALSE(Budget::Lease(&budget, "b").Grow(200 << 10, /*wait=*/false));
  for (const auto& reply : replies) EXPECT_FALSE(reply->Cut());
  // The same room held by a body on its way is given up.
  replies.back()->lease.Due(SystemClock().Monotonic() + 120s, 60s);
  EXPECT_TRUE(Budget::Lease(&budget, "b").Grow(200 << 10, /*wait=*/false));
  EXPECT_TRUE(replies.back()->Cut());
}

TEST(Budget, AWaitInLineEndsWithItsRequest) {
  Budget budget(20, 30s);
  Budget::Lease holder(&budget);
  ASSERT_TRUE(holder.Grow(15));
  const CancelContext request;
  std::atomic<bool> grew = true;
  TaskGroup waiting;
  waiting.Go([&](const Context&) { grew = Budget::Lease(&budget).Grow(10, true, request); });
  ASSERT_TRUE(test::Eventually([&] { return !Budget::Lease(&budget).Grow(5, /*wait=*/false); }))
      << "it is in line";
  const Instant start = SystemClock().Monotonic();
  request.Cancel();
  waiting.Wait();
  EXPECT_FALSE(grew);
  EXPECT_LT(SystemClock().Monotonic() - start, 10s) << "it waited on";
  EXPECT_TRUE(Budget::Lease(&budget).Grow(5, true, request))
      << "room that is free is taken at once, whatever becomes of the request";
}

TEST(Budget, ARequestJustServedIsNotCutAsOneThatWaits) {
  Budget budget(1 << 20, 5s);
  // A reply of "a" on its way, and another request of "a" that waits for as much room.
  Arriving leaving(budget, "a", 600 << 10, SystemClock().Monotonic());
  std::atomic<bool> waited = false;
  TaskGroup waiting;
  waiting.Go([&](const Context&) { waited = Budget::Lease(&budget, "a").Grow(600 << 10); });
  ASSERT_TRUE(test::Eventually([&] {
    return !Budget::Lease(&budget, "a").Grow(Budget::kSmall + 1, false);
  })) << "the other of \"a\" is in line";

  // A handler of "b" at work reserves room for its reply: it takes that of the reply on its way,
  // and keeps it, though the one of "a" in line is older and holds less.
  std::optional<Arriving> working(std::in_place, budget, "b", 0);
  working->lease.Settled();
  EXPECT_TRUE(working->lease.Grow(400 << 10));
  EXPECT_TRUE(leaving.Cut());
  EXPECT_FALSE(working->lease.Cut()) << "served, it no longer waits";
  EXPECT_EQ(working->lease.held(), 400u << 10);
  EXPECT_FALSE(waited);
  working.reset();
  waiting.Wait();
  EXPECT_TRUE(waited);
}

TEST(Budget, APeerThatStandsForManyCutsItsOwnSlowestBodyForAFasterOne) {
  Budget budget(2 << 20, 5s, {"tunnel"});
  const Instant now = SystemClock().Monotonic();
  Arriving slowest(budget, "tunnel", 400 << 10, now + 1s),
      slow(budget, "tunnel", 400 << 10, now + 2s), other(budget, "a", 400 << 10, now + 1s),
      another(budget, "a", 400 << 10, now + 2s);
  EXPECT_FALSE(Arriving(budget, "a", 0, now + 3s).lease.Grow(300 << 10, /*wait=*/false))
      << "an ordinary peer cuts none of its own";
  EXPECT_FALSE(Arriving(budget, "tunnel", 0, now).lease.Grow(300 << 10, /*wait=*/false))
      << "nor for a slower one";
  EXPECT_FALSE(slowest.Cut() || slow.Cut() || other.Cut() || another.Cut());

  Arriving faster(budget, "tunnel", 0, now + 3s);
  EXPECT_TRUE(faster.lease.Grow(300 << 10, /*wait=*/false));
  EXPECT_TRUE(slowest.Cut());
  EXPECT_FALSE(slow.Cut() || other.Cut() || another.Cut());
}

TEST(Budget, BodiesThatAllWaitForMoreDoNotHoldEachOtherUp) {
  Budget budget(1 << 20, 5s);
  Arriving older(budget, "a", kLargeRoom / 2), younger(budget, "a", kLargeRoom / 2);
  std::atomic<bool> grew = false;
  TaskGroup waiting;
  waiting.Go([&](const Context&) { grew = older.lease.Grow(64 << 10); });
  Context().Sleep(50ms);
  EXPECT_FALSE(grew);
  EXPECT_FALSE(younger.lease.Grow(64 << 10)) << "the younger one was cut for the older";
  waiting.Wait();
  EXPECT_TRUE(grew);
  EXPECT_TRUE(younger.Cut());
  EXPECT_EQ(older.lease.held(), kLargeRoom / 2 + (64 << 10));
}

}  // namespace
}  // namespace tovak::http
