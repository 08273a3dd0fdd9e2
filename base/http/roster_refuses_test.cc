// The roster's quick answer for a newcomer, which the door takes before it makes anything for one.

#include <array>
#include <memory>
#include <random>
#include <vector>

#include "base/http/roster.h"
#include "base/net/address.h"
#include "base/sync/clock.h"
#include "base/testing/testing.h"

namespace tovak::http {
namespace {

// The peers of the schedules, at a bound of four: two networks of one IPv6 site, two IPv4 hosts,
// and one that stands for many.
const std::array<std::string, 5> kPeers = {
    net::PeerOf("[fd00:48:0:1::1]:1000"), net::PeerOf("[fd00:48:0:2::1]:1000"),
    net::PeerOf("10.0.0.1:1000"), net::PeerOf("10.0.0.2:1000"), net::PeerOf("10.0.9.1:1000")};
const std::vector<std::string> kCrowds = {kPeers[4]};
// Beside other peers, a connection must have waited this long before its own peer's newcomer may
// take its place; within a schedule shorter than that none has.
constexpr Duration kLeastWait = 100ms;

// Connections of several peers come, wait, work, stream and leave in a random order. Whenever the
// roster says at once that a newcomer would be refused, Admit refuses it too: the quick answer
// never turns away one whom the roster would have given a place.
TEST(Roster, RefusesAtOnceOnlyWhomAdmitWouldRefuse) {
  const uint64_t seed = std::random_device()();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937_64 random(seed);
  auto pair = test::Must(net::Socket::Pair());
  size_t refused_at_once = 0, let_through = 0;
  for (int schedule = 0; schedule < 200; ++schedule) {
    Roster roster(4, kCrowds);
    std::vector<std::unique_ptr<Roster::Member>> members;
    const Instant began = SystemClock().Monotonic();
    const auto pick = [&]() -> Roster::Member& { return *members[random() % members.size()]; };
    // Any stage but a stream's, which a connection enters only as one.
    const auto randomStage = [&] {
      return static_cast<Stage>(random() % static_cast<uint64_t>(Stage::kStream));
    };
    for (int step = 0; step < 60; ++step) {
      const uint64_t what = members.empty() ? 0 : random() % 9;
      if (what <= 2) {
        const std::string& peer = kPeers[random() % kPeers.size()];
        const bool refuses = roster.Refuses(peer);
        auto member = std::make_unique<Roster::Member>(roster, pair.first, peer);
        void* closed = nullptr;
        const auto admission = roster.Admit(*member, &closed);
        // Past the least wait, one of a peer's connections may just have come to it.
        if (SystemClock().Monotonic() - began < kLeastWait) {
          if (refuses) ASSERT_EQ(admission, Roster::Admission::kRefused) << peer;
        }
        (refuses ? refused_at_once : let_through) += 1;
        if (closed != nullptr) {
          std::erase_if(members, [&](const auto& held) { return held.get() == closed; });
        }
        if (admission == Roster::Admission::kAdmitted) members.push_back(std::move(member));
      } else if (what == 3) {
        Roster::Member& member = pick();
        (void)member.Hold(&member, randomStage());
      } else if (what == 4) {
        pick().Take();
      } else if (what == 5) {
        (void)pick().Enter(randomStage());
      } else if (what == 6) {
        Roster::Member& member = pick();
        if (random() % 2 == 0) {
          (void)member.Stream();
        } else {
          member.EndStream();
        }
      } else if (what == 7) {
        pick().Answering();
      } else {
        members.erase(members.begin() + static_cast<ptrdiff_t>(random() % members.size()));
      }
    }
  }
  // Both answers were given, many times.
  EXPECT_GT(refused_at_once, 100U);
  EXPECT_GT(let_through, 100U);
}

// A network of the site that holds the most, beside other sites, is one share with the others of
// its site: while none of them waits, its newcomer is turned away at a look, whether its own
// network holds a place or not, and another site's is let through.
TEST(Roster, RefusesAtOnceANetworkOfTheSiteThatHoldsTheMost) {
  auto pair = test::Must(net::Socket::Pair());
  const std::vector<std::string> crowds;
  Roster roster(3, crowds);
  std::vector<std::unique_ptr<Roster::Member>> members;
  for (const std::string& peer : {kPeers[0], kPeers[0], kPeers[2]}) {
    members.push_back(std::make_unique<Roster::Member>(roster, pair.first, peer));
    void* closed = nullptr;
    ASSERT_EQ(roster.Admit(*members.back(), &closed), Roster::Admission::kAdmitted);
    members.back()->Take();
  }
  for (const std::string& peer : {kPeers[0], kPeers[1]}) {
    EXPECT_TRUE(roster.Refuses(peer)) << peer;
    Roster::Member member(roster, pair.first, peer);
    void* closed = nullptr;
    EXPECT_EQ(roster.Admit(member, &closed), Roster::Admission::kRefused) << peer;
  }
  EXPECT_FALSE(roster.Refuses(kPeers[3]));
}

}  // namespace
}  // namespace tovak::http
