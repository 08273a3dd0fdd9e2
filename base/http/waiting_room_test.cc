#include "base/http/waiting_room.h"

#include <map>
#include <vector>

#include "base/net/address.h"
#include "base/testing/testing.h"

namespace tovak::http {
namespace {

constexpr Instant kStart{};

// Those that wait, each with when its patience ends.
using Waiters = std::vector<std::pair<std::string, Instant>>;

// A full room gives a newcomer whose place is needed the room of the newest that waits of whoever
// waits with the most, and none to one that waits with as many or would merely swap; one that
// leaves by any way leaves what counts them and its peer's list as well.
TEST(WaitingRoom, GivesTheRoomOfTheNewestOfWhoeverWaitsWithTheMost) {
  WaitingRoom<std::string> room(4);
  room.Add("x1", "10.0.0.1", kStart + 1s);
  room.Add("x2", "10.0.0.1", kStart + 2s);
  room.Add("x3", "10.0.0.1", kStart + 3s);
  room.Add("y1", "10.0.0.2", kStart + 4s);
  ASSERT_TRUE(room.Full());
  EXPECT_EQ(room.TakeRoomFor("10.0.0.1"), std::nullopt) << "its own peer waits with the most";
  EXPECT_EQ(room.TakeRoomFor("10.0.0.2"), "x3");
  room.Add("y2", "10.0.0.2", kStart + 5s);
  EXPECT_EQ(room.TakeRoomFor("10.0.0.2"), std::nullopt) << "it would only swap with its equal";
  EXPECT_EQ(room.TakeRoomFor("10.0.0.3"), "y2") << "of equals, the one that gave longest ago";
  room.Add("z1", "10.0.0.3", kStart + 6s);

  Waiters seen;
  room.Sift([&](const std::string& held, Instant due) {
    seen.emplace_back(held, due);
    return held != "x2" && held != "y1";
  });
  const Waiters all = {
      {"x1", kStart + 1s}, {"x2", kStart + 2s}, {"y1", kStart + 4s}, {"z1", kStart + 6s}};
  EXPECT_EQ(seen, all) << "each in the order they came";
  ASSERT_EQ(room.size(), 2);
  EXPECT_FALSE(room.Full());

  // Those sifted out count no more: the one that now waits with the most gives, its newest.
  room.Add("w1", "10.0.0.4", kStart + 7s);
  room.Add("w2", "10.0.0.4", kStart + 8s);
  EXPECT_EQ(room.TakeRoomFor("10.0.0.5"), "w2");

  // The first that came leaves first, whatever left meanwhile.
  Waiters first;
  while (const auto due = room.FirstDue()) {
    const auto taken = room.TakeFirst();
    ASSERT_TRUE(taken);
    first.emplace_back(*taken, *due);
  }
  EXPECT_EQ(first, (Waiters{{"x1", kStart + 1s}, {"z1", kStart + 6s}, {"w1", kStart + 7s}}));
  EXPECT_TRUE(room.empty());
  EXPECT_EQ(room.TakeFirst(), std::nullopt);
}

// Two IPv6 sites wait with as many, each from several /64s: once one has given way, the other gives
// before it gives again, however few of each /64 wait, down to the last of one.
TEST(WaitingRoom, SitesOfSeveralNetworksTakeTurnsToGiveWay) {
  for (const int each : {1, 2}) {
    SCOPED_TRACE(fmt::format("{} waiting of each /64", each));
    // Four /64s of the first site and three of the second, which come in turn.
    const std::string first = "2001:db8:a::/48", second = "2001:db8:b::/48";
    const auto network = [](char site, int n) {
      return fmt::format("2001:db8:{}:{}::/64", site, n);
    };
    WaitingRoom<std::string> room(7 * each);
    for (int round = 0; round < each; ++round) {
      for (int n = 1; n <= 4; ++n) {
        room.Add(network('a', n), network('a', n), kStart);
        if (n <= 3) room.Add(network('b', n), network('b', n), kStart);
      }
    }
    ASSERT_TRUE(room.Full());

    // Newcomers of hosts that wait with none, each a site of its own, until the two sites have one
    // waiting each.
    std::map<std::string, int> waiting = {{first, 4 * each}, {second, 3 * each}};
    std::string last;
    for (int i = 0; waiting[first] + waiting[second] > 2; ++i) {
      const std::string host = fmt::format("192.0.2.{}", i + 1);
      const auto gave = room.TakeRoomFor(host);
      ASSERT_TRUE(gave) << i;
      const std::string site = net::SiteOf(*gave);
      ASSERT_TRUE(waiting.contains(site)) << i << ": " << *gave;
      if (waiting[first] == waiting[second]) {
        EXPECT_NE(site, last) << i << ": it gave again before its equal gave once";
      } else {
        EXPECT_EQ(waiting[site], std::max(waiting[first], waiting[second])) << i;
      }
      --waiting[site];
      last = site;
      room.Add(host, host, kStart);
    }
  }
}

}  // namespace
}  // namespace tovak::http
