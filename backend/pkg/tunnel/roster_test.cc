#include "backend/pkg/tunnel/roster.h"

#include <poll.h>
#include <sys/socket.h>

#include "base/os/fd.h"
#include "base/testing/testing.h"

namespace tovak::tunnel {
namespace {

// A socket for a member, and the client's end, which sees it closed.
struct Pair {
  Pair() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    server = os::Fd(ends[0]);
    client = os::Fd(ends[1]);
  }
  bool closed() const {
    pollfd hangup{.fd = client.get(), .events = POLLIN};
    return poll(&hangup, 1, 0) == 1;
  }
  os::Fd server, client;
};

TEST(Roster, SharesAmongSitesFirstAndThenAmongTheirUsers) {
  FakeClock clock;
  Roster roster(5, clock);
  // One site's three /64s hold one connection each, beside a host that holds two.
  std::vector<std::unique_ptr<Pair>> pairs;
  std::vector<std::unique_ptr<Roster::Member>> members;
  const auto admit = [&](const std::string& user) {
    pairs.push_back(std::make_unique<Pair>());
    members.push_back(roster.Admit(pairs.back()->server.get(), user));
    clock.Advance(1s);
    return members.back() != nullptr;
  };
  for (const char* user :
       {"2001:db8:7:1::/64", "2001:db8:7:2::/64", "2001:db8:7:3::/64", "192.0.2.1", "192.0.2.1"}) {
    ASSERT_TRUE(admit(user));
  }
  // Another /64 of that site takes from its own site, the one of its /64s that came first.
  EXPECT_TRUE(admit("2001:db8:7:4::/64"));
  EXPECT_TRUE(pairs[0]->closed());
  EXPECT_FALSE(pairs[3]->closed() || pairs[4]->closed()) << "the host holds fewer than the site";
  // Another host takes from the site, which holds the most: of its /64s, the one that came first.
  EXPECT_TRUE(admit("192.0.2.9"));
  EXPECT_TRUE(pairs[1]->closed());
  // The site and the host hold two each: the host, which has not given one up yet, gives in turn.
  EXPECT_TRUE(admit("192.0.2.8"));
  EXPECT_TRUE(pairs[3]->closed());
  EXPECT_FALSE(pairs[2]->closed() || pairs[5]->closed());
}

}  // namespace
}  // namespace tovak::tunnel
