#include "base/net/shares.h"

#include "base/testing/testing.h"

namespace tovak::net {
namespace {

// Holds `count` places for `peer`.
void hold(Shares& shares, const std::string& peer, int count) {
  for (int i = 0; i < count; ++i) shares.Add(peer);
}

TEST(Shares, SitesShareFirstAndThenTheirPeers) {
  Shares shares;
  // One /48 whose three /64s hold 2 each, beside two hosts that hold 3 and 1.
  for (const char* peer : {"2001:db8:7:1::/64", "2001:db8:7:2::/64", "2001:db8:7:3::/64"}) {
    hold(shares, peer, 2);
  }
  hold(shares, "192.0.2.1", 3);
  hold(shares, "192.0.2.2", 1);
  shares.Add("2001:db8:7:1::/64");  // 3 of its site's 7.

  struct Case {
    std::string newcomer;
    std::optional<Shares::Giver> giving;
  };
  const Shares::Giver most{"2001:db8:7:1::/64", true};
  const Case cases[] = {
      // Fewer than the site that holds the most: of its /64s, the one that holds the most.
      {"192.0.2.9", most},
      {"192.0.2.1", most},
      {"2001:db8:9:1::/64", most},
      // A /64 of the site that holds the most takes from a /64 of its own site that holds more,
      // though without making another site's newcomers wait for it.
      {"2001:db8:7:2::/64", Shares::Giver{"2001:db8:7:1::/64", false, true}},
      {"2001:db8:7:99::/64", Shares::Giver{"2001:db8:7:1::/64", false, true}},
      // ... but never from another site, and nothing when it holds the most of its site.
      {"2001:db8:7:1::/64", std::nullopt},
  };
  for (const Case& each : cases) EXPECT_EQ(shares.Giving(each.newcomer), each.giving);
  EXPECT_EQ(shares.Of("2001:db8:7:1::/64"), 3);
  EXPECT_EQ(shares.Of("192.0.2.9"), 0);
  EXPECT_EQ(shares.OfSite("2001:db8:7:99::/64"), 7);
  EXPECT_EQ(shares.OfSite("192.0.2.9"), 0);

  // Alone, the site's /64s need the places of each other as other sites would: unless they would
  // only swap one.
  Shares alone;
  hold(alone, "2001:db8:7:1::/64", 3);
  hold(alone, "2001:db8:7:2::/64", 2);
  EXPECT_EQ(alone.Giving("2001:db8:7:3::/64"), most);
  EXPECT_EQ(alone.Giving("2001:db8:7:2::/64"), (Shares::Giver{"2001:db8:7:1::/64", false}));

  // Once they all leave, a site weighs nothing.
  for (const char* peer : {"2001:db8:7:1::/64", "2001:db8:7:2::/64", "2001:db8:7:3::/64"}) {
    while (shares.Of(peer) > 0) shares.Remove(peer);
  }
  EXPECT_EQ(shares.Giving("192.0.2.9"), (Shares::Giver{"192.0.2.1", true}));
  EXPECT_EQ(shares.Giving("192.0.2.2"), (Shares::Giver{"192.0.2.1", true}));
  EXPECT_EQ(shares.Giving("192.0.2.1"), std::nullopt);
}

TEST(Shares, TiesTakeTurnsWhateverTheNames) {
  // The same holders under names in either order give way in the same order: that of their coming,
  // and then of their last giving way.
  for (const bool reversed : {false, true}) {
    Shares shares;
    std::vector<std::string> peers = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "2001:db8::/64"};
    if (reversed) std::ranges::reverse(peers);
    for (const std::string& peer : peers) shares.Add(peer);
    std::vector<std::string> gave;
    for (int i = 0; i < 8; ++i) {
      const auto giving = shares.Giving("192.0.2.9");
      ASSERT_TRUE(giving);
      gave.push_back(giving->peer);
      shares.Gave(giving->peer);
    }
    const std::vector<std::string> expected = {peers[0], peers[1], peers[2], peers[3],
                                               peers[0], peers[1], peers[2], peers[3]};
    EXPECT_EQ(gave, expected) << reversed;

    // One that came since counts as having just given; one that stays is not spared for it.
    shares.Remove(peers[1]);
    shares.Add(peers[1]);
    EXPECT_EQ(shares.Giving("192.0.2.9")->peer, peers[0]);
    shares.Gave(peers[0]);
    EXPECT_EQ(shares.Giving("192.0.2.9")->peer, peers[2]);
  }
}

// The empty name is a name like any other: a site whose only peer bears it gives way as others do.
TEST(Shares, PassesNobodyOverForTheNameItBears) {
  Shares shares;
  hold(shares, "", 2);
  hold(shares, "192.0.2.1", 1);
  EXPECT_EQ(shares.Giving("192.0.2.9"), (Shares::Giver{"", true}));
  EXPECT_EQ(shares.Giving("192.0.2.1"), (Shares::Giver{"", false}));
  EXPECT_EQ(shares.Giving(""), std::nullopt);
  shares.Add("192.0.2.1");
  shares.Add("192.0.2.1");
  EXPECT_EQ(shares.Giving(""), (Shares::Giver{"192.0.2.1", false}));
  EXPECT_EQ(shares.Giving("192.0.2.1"), std::nullopt);
}

}  // namespace
}  // namespace tovak::net
