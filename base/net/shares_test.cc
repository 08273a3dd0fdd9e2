#include "base/net/shares.h"

#include <map>
#include <random>
#include <vector>

#include "base/net/address.h"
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

// The shares looked up as their rule says, by going through every holder: what the order that
// Shares keeps must agree with, whatever the schedule of comings, goings and givings.
class ScannedShares {
 public:
  void Add(const std::string& peer) {
    Holder& site = sites_[SiteOf(peer)];
    if (site.held++ == 0) site.turn = ++turn_;
    Holder& share = peers_[peer];
    if (share.held++ == 0) share.turn = ++turn_;
  }
  void Remove(const std::string& peer) {
    if (--peers_[peer].held == 0) peers_.erase(peer);
    if (--sites_[SiteOf(peer)].held == 0) sites_.erase(SiteOf(peer));
  }
  void Gave(const std::string& peer) {
    if (!peers_.contains(peer)) return;
    sites_[SiteOf(peer)].turn = peers_[peer].turn = ++turn_;
  }
  std::optional<Shares::Giver> Giving(const std::string& peer) const {
    const auto needed = [](size_t own, size_t theirs) { return own == 0 || theirs > own + 1; };
    const std::string site = SiteOf(peer);
    const size_t own_site = sites_.contains(site) ? sites_.at(site).held : 0;
    if (const auto other = first(sites_, own_site, site, "")) {
      const auto giver = first(peers_, 0, "", *other);
      return Shares::Giver{*giver, needed(own_site, sites_.at(*other).held)};
    }
    if (own_site == 0) return std::nullopt;
    const size_t own = peers_.contains(peer) ? peers_.at(peer).held : 0;
    if (const auto other = first(peers_, own, peer, site)) {
      const bool alone = sites_.size() == 1;
      return Shares::Giver{*other, alone && needed(own, peers_.at(*other).held), !alone};
    }
    return std::nullopt;
  }

 private:
  struct Holder {
    size_t held = 0;
    uint64_t turn = 0;
  };
  // Of those that hold more than `above`, but `besides`, and within `site` if one is named.
  std::optional<std::string> first(const std::map<std::string, Holder>& holders, size_t above,
                                   const std::string& besides, const std::string& site) const {
    std::optional<std::string> found;
    for (const auto& [name, holder] : holders) {
      if (holder.held <= above || name == besides) continue;
      if (!site.empty() && SiteOf(name) != site) continue;
      const Holder* best = found ? &holders.at(*found) : nullptr;
      if (best == nullptr || holder.held > best->held ||
          (holder.held == best->held && holder.turn < best->turn)) {
        found = name;
      }
    }
    return found;
  }

  std::map<std::string, Holder> sites_, peers_;
  uint64_t turn_ = 0;
};

TEST(Shares, AgreesWithAScanOfEveryHolder) {
  const uint64_t seed = std::random_device()();
  SCOPED_TRACE(seed);
  std::mt19937_64 random(seed);
  const std::vector<std::string> peers = {"192.0.2.1",         "192.0.2.2",
                                          "2001:db8:7:1::/64", "2001:db8:7:2::/64",
                                          "2001:db8:7:3::/64", "2001:db8:9:1::/64"};
  Shares shares;
  ScannedShares scanned;
  std::vector<std::string> held;
  for (int step = 0; step < 5000 && !::testing::Test::HasFailure(); ++step) {
    const std::string& peer = peers[random() % peers.size()];
    const uint64_t what = random() % 4;
    if (what <= 1) {
      shares.Add(peer);
      scanned.Add(peer);
      held.push_back(peer);
    } else if (what == 2 && !held.empty()) {
      const size_t which = random() % held.size();
      shares.Remove(held[which]);
      scanned.Remove(held[which]);
      held.erase(held.begin() + static_cast<ptrdiff_t>(which));
    } else {
      shares.Gave(peer);
      scanned.Gave(peer);
    }
    for (const std::string& newcomer : peers) {
      ASSERT_EQ(shares.Giving(newcomer), scanned.Giving(newcomer)) << newcomer << " at " << step;
    }
  }
}

}  // namespace
}  // namespace tovak::net
