// The door of a bounded server, where several newcomers meet at once.

#include "base/http/roster.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "base/http/server.h"
#include "base/http/testing/testing.h"
#include "base/net/address.h"
#include "base/os/process.h"
#include "base/sync/clock.h"
#include "base/sync/signal.h"
#include "base/testing/testing.h"

namespace tovak::http {
namespace {

using test::Must;
using ::testing::AnyOf;
using ::testing::StartsWith;

// All that the server sends on `socket` until it closes it, or what came within `patience`.
std::string answerOn(net::Socket& socket, Duration patience = 10s) {
  const Context ctx = Context().WithTimeout(patience);
  std::string answer;
  for (char buffer[4096];;) {
    const auto read = socket.Read(ctx, buffer);
    if (!read || *read == 0) return answer;
    answer.append(buffer, *read);
  }
}

// Serves at a bound of four places for as long as it lives.
class Door {
 public:
  explicit Door(Handler handler) {
    tasks_.Go([this, handler = std::move(handler)](const Context& ctx) {
      EXPECT_OK(Serve(ctx, listener_, handler, {.max_connections = 4, .gauges = &gauges_}));
    });
  }

  // Asks for `path` from a loopback address of the peer's own.
  net::Socket Ask(std::string_view from, std::string_view path, bool close = false) const {
    auto socket = Must(net::DialTcp({}, listener_.Address(), {.source = net::Ip::Parse(from)}));
    Must(socket.Write({}, fmt::format("GET {} HTTP/1.1\r\nHost: a\r\n{}\r\n", path,
                                      close ? "Connection: close\r\n" : "")));
    return socket;
  }

  // Newcomers that wait at the door now.
  size_t Waiting() const { return gauges_.newcomers; }

 private:
  net::Listener listener_ = Must(net::Listener::Tcp("127.0.0.1:0"));
  DoorGauges gauges_;
  TaskGroup tasks_;
};

// One peer holds every place with requests whose handlers do not listen to their clients. Another
// takes one of them, which winds up only once its handler returns, and newcomers of a third peer
// wait at the door together for it. Either the wind-up outlasts their patience, and each gives up
// in turn while the others still wait; or it ends while they wait, and one of them takes a place
// and leaves with it at once, its peer's last, while others of its peer may still be at the door.
TEST(Door, AnswersEveryNewcomerThatWaitsBesideOthersOfItsPeer) {
  for (const auto [together, ends] :
       {std::pair{2, false}, {3, false}, {4, false}, {2, true}, {3, true}, {4, true}}) {
    SCOPED_TRACE(fmt::format("{} newcomers together, the wind-up {}", together,
                             ends ? "ending while they wait" : "outlasting their patience"));
    std::array<Signal, 4> hear;
    std::atomic<int> deaf = 0;
    // Deaf for a while, not for ever, so that a test that fails still ends.
    const Door door([&](Request& request, ResponseWriter& reply) {
      if (!request.path.starts_with("/deaf/")) {
        reply.Write("ok");
        return;
      }
      ++deaf;
      (void)hear.at(request.path.back() - '0').WaitFor(20s);
      reply.Write("late");
    });

    std::vector<net::Socket> held;
    for (int i = 0; i < 4; ++i) {
      held.push_back(door.Ask("127.0.0.1", fmt::format("/deaf/{}", i)));
      ASSERT_TRUE(test::Eventually([&] { return deaf == i + 1; })) << "in order of age";
    }
    auto second = door.Ask("127.0.0.2", "/");
    EXPECT_THAT(test::ReadHead(second), StartsWith("HTTP/1.1 200"));
    EXPECT_EQ(answerOn(held[0]), "") << "the oldest of the peer that holds the most";

    std::vector<std::string> answers(together);
    {
      TaskGroup newcomers;
      for (int i = 0; i < together; ++i) {
        newcomers.Go([&, i](const Context&) {
          auto socket = door.Ask("127.0.0.3", "/", /*close=*/true);
          answers[i] = answerOn(socket);
        });
        Context().Sleep(20ms);
      }
      // They wait at the door, while the one closed for the second winds up.
      Context().Sleep(50ms);
      if (ends) hear[0].Fire();
    }
    for (const std::string& answer : answers) {
      EXPECT_THAT(answer, AnyOf(StartsWith("HTTP/1.1 200"), StartsWith("HTTP/1.1 503")));
    }

    for (Signal& each : hear) each.Fire();
    EXPECT_TRUE(test::Eventually([&] {
      auto later = door.Ask("127.0.0.4", "/", /*close=*/true);
      return answerOn(later, 5s).starts_with("HTTP/1.1 200");
    })) << "the door goes on";
  }
}

// A newcomer whose own peer holds every place, all of them at work, is answered at once, alone or
// beside another peer: no place of its own will come free for it by waiting, and a newcomer kept
// waiting would hold a descriptor that others' newcomers need.
TEST(Door, AnswersANewcomerOfThePeerThatHoldsTheMostAtOnce) {
  for (const bool alone : {true, false}) {
    SCOPED_TRACE(alone ? "alone" : "beside another peer");
    const Signal release;
    std::atomic<int> deaf = 0;
    const Door door([&](Request& request, ResponseWriter& reply) {
      if (request.path == "/deaf") {
        ++deaf;
        (void)release.WaitFor(20s);
      }
      reply.Write("ok");
    });
    std::vector<net::Socket> held;
    for (int i = 0; i < 4; ++i) {
      held.push_back(door.Ask(alone || i < 3 ? "127.0.0.1" : "127.0.0.2", "/deaf"));
      ASSERT_TRUE(test::Eventually([&] { return deaf == i + 1; }));
    }
    for (int i = 0; i < 3; ++i) {
      auto newcomer = door.Ask("127.0.0.1", "/", /*close=*/true);
      // Answered, or else told to wait: whichever the door does first.
      ASSERT_TRUE(test::Eventually(
          [&] { return newcomer.WaitReadable({}, 0s).has_value() || door.Waiting() > 0; }));
      EXPECT_EQ(door.Waiting(), 0) << "a newcomer waits at the door";
      EXPECT_THAT(answerOn(newcomer), StartsWith("HTTP/1.1 503")) << i;
    }
    release.Fire();
    for (net::Socket& socket : held)
      EXPECT_THAT(test::ReadHead(socket), StartsWith("HTTP/1.1 200"));
  }
}

// The door below serves from this same program, started again with the limit of descriptors it is
// to have in this variable, so that the test's own sockets stay out of its descriptor table.
constexpr const char* kApartVariable = "TOVAK_DOOR_APART_LIMIT";

// Of a door apart: a request for "/deaf/N" opens N descriptors and holds them for a minute, deaf
// to its client and to its cancellation, as a handler that opens a proxy's connection may; others
// are answered at once.
TEST(DoorApart, Serves) {
  const char* limit = std::getenv(kApartVariable);
  if (limit == nullptr) GTEST_SKIP() << "serves only for the tests that start it";
  const rlimit descriptors{std::stoul(limit), std::stoul(limit)};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &descriptors), 0);
  auto listener = Must(net::Listener::Tcp("127.0.0.1:0"));
  std::printf("port %d\n", listener.Port());
  std::fflush(stdout);
  EXPECT_OK(Serve({}, listener,
                  [](Request& request, ResponseWriter& reply) {
                    if (request.path.starts_with("/deaf/")) {
                      std::vector<os::Fd> held;
                      for (int i = std::stoi(request.path.substr(6)); i > 0; --i)
                        held.emplace_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
                      (void)Signal().WaitFor(60s);
                    }
                    reply.Write("ok");
                  },
                  {.max_connections = 4}));
}

// A door of four places in a process of its own, with a limit of `limit` descriptors.
class DoorApart {
 public:
  explicit DoorApart(size_t limit)
      : process_(Must(os::Process::Start({
            .argv = {std::filesystem::read_symlink("/proc/self/exe"),
                     "--gtest_filter=DoorApart.Serves"},
            .env = {fmt::format("{}={}", kApartVariable, limit)},
            .err = os::Stream::Of(STDERR_FILENO),
        }))) {
    std::string out;
    for (char buffer[512];;) {
      const ssize_t count = read(process_.out().get(), buffer, sizeof buffer);
      if (count <= 0) ADD_FAILURE() << "the door apart did not start: " << out;
      if (count <= 0) return;
      out.append(buffer, count);
      if (const size_t at = out.find("port ");
          at != std::string::npos && out.find('\n', at) != std::string::npos) {
        port_ = std::stoi(out.substr(at + 5));
        return;
      }
    }
  }

  net::Socket Ask(std::string_view from, std::string_view path) const {
    auto socket = Must(
        net::DialTcp({}, fmt::format("127.0.0.1:{}", port_), {.source = net::Ip::Parse(from)}));
    Must(socket.Write({}, fmt::format("GET {} HTTP/1.1\r\nHost: a\r\n\r\n", path)));
    return socket;
  }

  // The descriptors it holds now.
  size_t Descriptors() const {
    const std::filesystem::directory_iterator fds(fmt::format("/proc/{}/fd", process_.pid()));
    return std::distance(begin(fds), end(fds));
  }

 private:
  os::Process process_;
  int port_ = 0;
};

// A peer's every place at work, and another peer's connection closed to make room, which winds up
// only when its handler returns: newcomers of other peers, whose places are needed, wait at the
// door for one, each with its socket, `holding` descriptors open for each handler.
std::vector<net::Socket> fillTheBound(const DoorApart& door, int holding) {
  const size_t before = door.Descriptors();
  std::vector<net::Socket> held;
  for (int i = 0; i < 5; ++i) {
    held.push_back(door.Ask(i < 4 ? "127.0.0.1" : "127.0.0.2", fmt::format("/deaf/{}", holding)));
    const size_t at_work = before + (i + 1) * (1 + holding);
    EXPECT_TRUE(test::Eventually([&] { return door.Descriptors() >= at_work; }, 5s))
        << i << ": " << door.Descriptors() << " of " << at_work;
  }
  return held;
}

// The address of the newcomer `i`, each of a peer of its own.
std::string newcomerPeer(int i) { return fmt::format("127.0.{}.{}", 10 + i / 200, 1 + i % 200); }

// Newcomers that wait for a place never take more descriptors than the server can spare beyond its
// places: those beyond are answered at once, and the door never runs out.
TEST(DoorApart, KeepsNoMoreNewcomersWaitingThanItsDescriptorsSpare) {
  constexpr size_t kLimit = 256;
  const DoorApart door(kLimit);
  const std::vector<net::Socket> held = fillTheBound(door, 1);
  const size_t at_work = door.Descriptors();

  std::vector<net::Socket> newcomers;
  size_t most = 0;
  for (int i = 0; i < 400; ++i) {
    newcomers.push_back(door.Ask(newcomerPeer(i), "/"));
    most = std::max(most, door.Descriptors());
  }
  // Each is answered, at once or once its patience ends.
  EXPECT_TRUE(test::Eventually([&] {
    most = std::max(most, door.Descriptors());
    return std::ranges::all_of(
        newcomers, [](net::Socket& newcomer) { return newcomer.WaitReadable({}, 0s).has_value(); });
  }));
  for (net::Socket& newcomer : newcomers)
    EXPECT_THAT(answerOn(newcomer), StartsWith("HTTP/1.1 503"));
  EXPECT_LT(most, kLimit) << "the door ran out of descriptors";
  EXPECT_GT(most, at_work + 100) << "newcomers waited";
}

// Should the handlers hold more than the door spares for them, a newcomer that waits gives way at
// once to the next that the door has yet to take, rather than leave it beyond reach until the
// patience of the first ends.
TEST(DoorApart, LetsTheFirstNewcomerThatWaitsGiveWayWhenTheDescriptorsRunOut) {
  constexpr size_t kLimit = 256;
  const DoorApart door(kLimit);
  const std::vector<net::Socket> held = fillTheBound(door, 30);

  const Instant asked = SystemClock().Monotonic();
  auto first = door.Ask(newcomerPeer(0), "/");
  // The table runs out about halfway through them: each one after takes the place of the first
  // that still waits. The first's answer is looked for as they come and after, since on a busy
  // machine the door may take them later than they came.
  std::optional<Duration> answered;
  const auto look = [&](Duration patience) {
    if (!answered && first.WaitReadable({}, patience)) answered = SystemClock().Monotonic() - asked;
  };
  std::vector<net::Socket> newcomers;
  for (int i = 1; i < 200; ++i) {
    newcomers.push_back(door.Ask(newcomerPeer(i), "/"));
    look(0s);
  }
  look(10s);
  ASSERT_TRUE(answered) << "the first was never answered";
  // Had it waited for its patience of a second to end, the answer could not have come sooner.
  EXPECT_LT(*answered, 1s) << "the first waited while newcomers beyond reach came";
  EXPECT_THAT(test::ReadHead(first), StartsWith("HTTP/1.1 503"));
}

// Room to wait at the door is shared among peers as places are: once one peer's newcomers fill it,
// a newcomer of another peer whose place is needed takes the room of that peer's newest, which is
// answered at once, while more of the peer that fills it are refused.
TEST(DoorApart, SharesTheRoomToWaitAmongPeers) {
  constexpr size_t kLimit = 256;
  const DoorApart door(kLimit);
  const std::vector<net::Socket> held = fillTheBound(door, 1);

  // More than may wait at once, all of one peer: those beyond the room are refused at once.
  std::vector<net::Socket> filling;
  for (int i = 0; i < 300; ++i) filling.push_back(door.Ask("127.0.0.3", "/"));
  // Others, of peers with none waiting, each kept for its patience, since no place comes free.
  std::vector<std::pair<net::Socket, Instant>> others;
  for (const char* other : {"127.0.0.4", "127.0.0.5", "127.0.0.6"}) {
    const Instant asked = SystemClock().Monotonic();
    others.emplace_back(door.Ask(other, "/"), asked);
  }
  for (auto& [other, asked] : others) {
    ASSERT_TRUE(other.WaitReadable({}, 10s)) << "never answered";
    EXPECT_GE(SystemClock().Monotonic() - asked, 1s) << "refused without a moment's wait";
    EXPECT_THAT(test::ReadHead(other), StartsWith("HTTP/1.1 503"));
  }
  for (net::Socket& newcomer : filling) EXPECT_THAT(answerOn(newcomer), StartsWith("HTTP/1.1 503"));
}

}  // namespace
}  // namespace tovak::http

namespace tovak::http {
namespace {

// Who gives a place first, by stage, written here apart from the roster's table so that a change to
// any row of that table shows.
Rank rankOf(Stage stage) {
  switch (stage) {
    case Stage::kNewcomer:
    case Stage::kHead:
    case Stage::kIdle:
      return Rank::kIdle;
    case Stage::kBodyPaused:
    case Stage::kReplyUntaken:
    case Stage::kWindingUp:
      return Rank::kWaiting;
    case Stage::kBodyFlowing:
    case Stage::kAtWork:
    case Stage::kReplyFlowing:
      return Rank::kAtWork;
    case Stage::kStream:
      break;
  }
  return Rank::kNever;
}
bool waits(Stage stage) { return rankOf(stage) < Rank::kAtWork; }
// Beside other peers, how long one of a peer's connections must have waited before its own peer's
// newcomer may take its place.
constexpr Duration kLeastWait = 100ms;
// Of a peer's idle connections that the door holds and that have waited less than that, how many of
// the newest the roster looks at for one whose client has hung up, which may go at once.
constexpr size_t kHangUpLooks = 4;

// The peers of the model: two IPv4 hosts, each a site of its own, and three networks of one IPv6
// site.
const std::array<std::string, 5> kModelPeers = {
    net::PeerOf("127.0.0.1:1"), net::PeerOf("127.0.0.2:1"), net::PeerOf("[2001:db8:1:1::1]:1"),
    net::PeerOf("[2001:db8:1:2::1]:1"), net::PeerOf("[2001:db8:1:3::1]:1")};

// The roster, checked against its table of who gives a place: a seeded schedule of connections of
// several peers and sites, at a bound of a few places, each moving through every stage, by the
// door's hand and a handler's, and being answered between, while some newcomers that the door
// keeps ask again later, some clients hang up, and time passes. Each place given, and each newcomer
// refused or kept a moment, is checked against what a model of the members says the table allows;
// TOVAK_ROSTER_STEPS asks for a longer schedule, and TOVAK_ROSTER_SEED replays one.
class RosterModel {
 public:
  RosterModel(size_t limit, uint64_t seed)
      : roster_(limit, crowds_, nullptr, clock_), limit_(limit), random_(seed) {}

  void Step() {
    // Now and then a while passes, so that some connections have waited a moment and others not.
    if (pick(4) == 0) clock_.Advance(std::chrono::milliseconds(pick(100)));
    const int act = pick(14);
    if (act == 12 && !kept_.empty()) return askAgain();
    if (act < 3 || act == 12 || one_.empty()) return admit();
    Entry& entry = *one_[pick(one_.size())];
    if (entry.evicted || act == 9) return leave(entry);
    if (act == 13) return hangUp(entry);
    switch (act) {
      case 3:
        return take(entry);
      case 4:
      case 5:
      case 6: {
        static constexpr Stage kStages[] = {
            Stage::kHead,   Stage::kIdle,         Stage::kBodyFlowing,  Stage::kBodyPaused,
            Stage::kAtWork, Stage::kReplyFlowing, Stage::kReplyUntaken, Stage::kWindingUp};
        const Stage stage = kStages[pick(std::size(kStages))];
        return entry.held && act != 6 ? hold(entry, stage) : enter(entry, stage);
      }
      case 7:
        return stream(entry);
      case 8:
        return endStream(entry);
      case 10:
        return answer(entry);
      default:
        return serveNext(entry);
    }
  }

  // What the roster counts agrees with the model.
  void Check() const {
    size_t waiting = 0, winding = 0;
    for (const auto& entry : one_) {
      if (entry->evicted) ++winding;
      if (!entry->evicted && waits(entry->stage)) ++waiting;
    }
    EXPECT_EQ(roster_.waiting(), waiting);
    EXPECT_EQ(roster_.winding_up(), winding);
  }

 private:
  struct Entry {
    std::string peer;
    // The server's end of its connection, and its client's until the client hangs up.
    net::Socket socket, client;
    bool hung_up = false;
    std::optional<Roster::Member> member;
    Stage stage = Stage::kAtWork;
    bool held = false;
    bool evicted = false;
    uint64_t answer = 0;    // Whose last bytes leave, while no stage has been told since.
    uint64_t age = 0;       // When it came.
    uint64_t since = 0;     // When it began to wait in its rank.
    Instant waited_from{};  // The same, by the clock.
  };

  size_t pick(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random_); }

  size_t placesOf(const std::string& peer) const {
    return std::ranges::count_if(one_, [&](const auto& entry) {
      return entry->peer == peer && !entry->evicted && entry->stage != Stage::kStream;
    });
  }
  size_t placesOfSite(const std::string& site) const {
    return std::ranges::count_if(one_, [&](const auto& entry) {
      return net::SiteOf(entry->peer) == site && !entry->evicted && entry->stage != Stage::kStream;
    });
  }

  // Whether `entry` may be the first of its peer by the table, among those that may go: of its
  // rank, the one that began to wait first, or the oldest at work; none before it of a lower rank.
  void checkFirst(const Entry& victim, bool only_held, bool only_waiting) const {
    ASSERT_NE(victim.stage, Stage::kStream) << "a stream gave its place to a newcomer";
    if (only_waiting) {
      EXPECT_TRUE(waits(victim.stage)) << "a newcomer of its own peer took one at work";
    }
    for (const auto& other : one_) {
      if (other.get() == &victim || other->peer != victim.peer || other->evicted) continue;
      if (other->stage == Stage::kStream || (only_held && !other->held)) continue;
      const Rank mine = rankOf(victim.stage), theirs = rankOf(other->stage);
      EXPECT_FALSE(theirs < mine) << "a connection of rank " << static_cast<int>(mine)
                                  << " went before one of rank " << static_cast<int>(theirs);
      if (theirs != mine) continue;
      if (mine == Rank::kAtWork) {
        EXPECT_GT(other->age, victim.age) << "an older one at work was passed over";
      } else {
        EXPECT_GT(other->since, victim.since) << "one that waited longer was passed over";
      }
    }
  }

  void admit() {
    auto entry = std::make_unique<Entry>();
    entry->peer = kModelPeers[pick(kModelPeers.size())];
    std::tie(entry->socket, entry->client) = Must(net::Socket::Pair());
    entry->member.emplace(roster_, entry->socket, entry->peer);
    place(std::move(entry), answers_);
  }

  // A newcomer that the door kept asks again: only the answers begun before it first asked, up to
  // `came_after`, may keep it for its own peer.
  void askAgain() {
    const size_t which = pick(kept_.size());
    auto [entry, came_after] = std::move(kept_[which]);
    kept_.erase(kept_.begin() + static_cast<ptrdiff_t>(which));
    place(std::move(entry), came_after);
  }

  void place(std::unique_ptr<Entry> entry, uint64_t came_after) {
    entry->age = ++order_;
    const size_t placed = std::ranges::count_if(
        one_, [](const auto& each) { return !each->evicted && each->stage != Stage::kStream; });
    const size_t streams = std::ranges::count_if(
        one_, [](const auto& each) { return !each->evicted && each->stage == Stage::kStream; });
    const bool full = placed + streams >= limit_;
    const bool wound_up = roster_.winding_up() >= std::max<size_t>(limit_ / 4, 1);
    const std::string site = net::SiteOf(entry->peer);
    const size_t mine = placesOf(entry->peer), my_site = placesOfSite(site);
    // The most that another site holds, and another peer of its own site.
    size_t most_elsewhere = 0, most_beside = 0;
    for (const auto& each : one_) {
      if (net::SiteOf(each->peer) != site) {
        most_elsewhere = std::max(most_elsewhere, placesOfSite(net::SiteOf(each->peer)));
      } else if (each->peer != entry->peer) {
        most_beside = std::max(most_beside, placesOf(each->peer));
      }
    }
    const bool any_held = std::ranges::any_of(one_, [](const auto& each) {
      return !each->evicted && each->held && each->stage != Stage::kStream;
    });
    const bool answering = std::ranges::any_of(one_, [&](const auto& each) {
      return each->peer == entry->peer && !each->evicted && each->answer != 0 &&
             each->answer <= came_after;
    });
    // Beside other peers, one of a peer's own that waits must have waited a moment before its
    // newcomer may take its place.
    const bool alone = std::ranges::none_of(
        one_, [&](const auto& each) { return each->peer != entry->peer && !each->evicted; });
    const auto waitedEnough = [&](const Entry& each) {
      return alone || clock_.Monotonic() - each.waited_from >= kLeastWait;
    };
    const auto idleAtDoor = [](const Entry& each) {
      return !each.evicted && each.held && each.stage != Stage::kStream &&
             rankOf(each.stage) == Rank::kIdle;
    };
    // One idle at the door whose client has hung up has waited enough, if the roster looks at it:
    // of its peer's that have not, it is among the newest few.
    const auto goneFromIdle = [&](const Entry& gone) {
      if (!gone.hung_up || !idleAtDoor(gone) || waitedEnough(gone)) return false;
      const size_t newer = std::ranges::count_if(one_, [&](const auto& each) {
        return each->peer == gone.peer && idleAtDoor(*each) && !waitedEnough(*each) &&
               each->since > gone.since;
      });
      return newer < kHangUpLooks;
    };
    // Whatever its peer holds, its newcomer may take the place of one of its own that the door
    // holds idle.
    const bool own_idle = std::ranges::any_of(one_, [&](const auto& each) {
      return each->peer == entry->peer && idleAtDoor(*each) &&
             (waitedEnough(*each) || goneFromIdle(*each));
    });
    // Sites share the places first, and a site's peers then share its own. One whose site holds
    // the most beside other sites takes only what waits there; one whose site holds fewer, or
    // whose peer holds fewer within a site alone, takes another's place.
    const bool site_holds_most = most_elsewhere > 0 && my_site >= most_elsewhere;
    const bool holds_fewer =
        my_site < most_elsewhere || (most_elsewhere == 0 && mine < most_beside);
    // A newcomer with no place is kept a moment if the place it takes is needed, and otherwise only
    // while one of its own peer is being answered.
    const auto needed = [](size_t own, size_t theirs) { return own == 0 || theirs > own + 1; };
    const bool patient = my_site < most_elsewhere ? needed(my_site, most_elsewhere)
                         : most_elsewhere == 0 && mine < most_beside ? needed(mine, most_beside)
                                                                     : answering;

    void* closed = nullptr;
    const auto admission = roster_.Admit(*entry->member, &closed);
    if (admission != Roster::Admission::kAdmitted) {
      EXPECT_TRUE(full) << "refused below the bound";
      EXPECT_FALSE(my_site == 0 && any_held) << "a site that holds nothing was refused, though "
                                                "the door held a connection that could go";
      EXPECT_FALSE(!wound_up && holds_fewer) << "a peer that holds fewer was refused";
      EXPECT_FALSE(own_idle) << "refused, though the door held an idle one of its own peer";
      const auto kept = !patient      ? Roster::Admission::kRefused
                        : holds_fewer ? Roster::Admission::kNotYet
                                      : Roster::Admission::kNotYetForItsOwn;
      EXPECT_EQ(admission, kept) << "kept a moment, or refused, by whether its place is needed or "
                                    "one of its own was being answered since before it came";
      // The door keeps some of those it may keep, to ask again later.
      if (admission != Roster::Admission::kRefused && kept_.size() < 4 && pick(2) == 0) {
        kept_.emplace_back(std::move(entry), came_after);
      }
      return;
    }
    Entry* victim = static_cast<Entry*>(closed);
    for (const auto& each : one_) {
      if (!each->evicted && each->member->Evicted()) {
        EXPECT_EQ(victim, nullptr) << "two gave their places to one newcomer";
        EXPECT_FALSE(wound_up) << "one more wound up beside a full wind-up";
        victim = each.get();
      }
    }
    if (full) {
      EXPECT_NE(victim, nullptr) << "admitted at a full bound, and nobody gave a place";
    } else {
      EXPECT_EQ(victim, nullptr) << "a place was taken below the bound";
    }
    if (victim != nullptr) {
      const bool own = victim->peer == entry->peer;
      const bool own_site = net::SiteOf(victim->peer) == site;
      if (own && holds_fewer) {
        EXPECT_TRUE(wound_up && victim->held && rankOf(victim->stage) == Rank::kIdle)
            << "its own peer gave, though another held more, and not only an idle one that the "
               "door held beside a full wind-up";
      }
      if (site_holds_most) EXPECT_TRUE(own_site) << "a site that holds the most took another's";
      if (my_site > 0 && !own_site) {
        EXPECT_EQ(placesOfSite(net::SiteOf(victim->peer)), most_elsewhere)
            << "a site that holds some took the place of one that holds fewer than another";
      }
      // A newcomer of the peer or the site that holds the most, beside others, takes only one of
      // its own that has waited a moment: of those, the order of their waits is not checked.
      const bool beside = (own || site_holds_most) && !alone;
      if (!beside) checkFirst(*victim, wound_up, own);
      if (beside) {
        EXPECT_TRUE(waits(victim->stage)) << "one at work gave to its own peer or site";
        EXPECT_TRUE(waitedEnough(*victim) || goneFromIdle(*victim))
            << "one that had waited less than a moment gave, its client still there";
      }
      if (victim->held || victim == closed) {
        std::erase_if(one_, [&](const auto& each) { return each.get() == victim; });
      } else {
        victim->evicted = true;
      }
    }
    // The door holds a newcomer from the start.
    Entry& placed_one = *entry;
    one_.push_back(std::move(entry));
    hold(placed_one, Stage::kNewcomer);
  }

  void moved(Entry& entry, Stage stage) {
    if (entry.stage == stage) return;
    const bool same_wait = waits(entry.stage) && rankOf(entry.stage) == rankOf(stage);
    entry.stage = stage;
    if (!same_wait && waits(stage)) {
      entry.since = ++order_;
      entry.waited_from = clock_.Monotonic();
    }
  }

  void hold(Entry& entry, Stage stage) {
    ASSERT_TRUE(entry.member->Hold(&entry, stage));
    if (entry.stage == Stage::kStream) entry.stage = Stage::kAtWork;
    entry.held = true;
    entry.answer = 0;
    moved(entry, stage);
  }

  void take(Entry& entry) {
    entry.member->Take();
    entry.held = false;
    entry.answer = 0;
    if (entry.stage != Stage::kStream) moved(entry, Stage::kAtWork);
  }

  void enter(Entry& entry, Stage stage) {
    const bool entered = entry.member->Enter(stage);
    EXPECT_EQ(entered, entry.stage != Stage::kStream);
    if (entered) moved(entry, stage);
    if (entered) entry.answer = 0;
  }

  void stream(Entry& entry) {
    if (entry.held) return;  // Only a handler's writer streams.
    const bool was = entry.stage == Stage::kStream;
    std::vector<Entry*> streams;
    for (const auto& each : one_) {
      if (!each->evicted && each->stage == Stage::kStream) streams.push_back(each.get());
    }
    const bool streamed = entry.member->Stream();
    for (Entry* each : streams) {
      if (each->member->Evicted()) each->evicted = true;
    }
    for (const auto& each : one_) {
      if (!each->evicted && each->member->Evicted()) {
        ADD_FAILURE() << "a connection that is no stream gave its place to a stream";
        each->evicted = true;
      }
    }
    if (was) EXPECT_TRUE(streamed);
    if (waits(entry.stage)) EXPECT_FALSE(streamed);
    if (streamed) {
      entry.stage = Stage::kStream;
      entry.answer = 0;
    }
  }

  // A stream is never answered but as it ends, and is then no stream. Told again while its answer
  // leaves, it is the same answer.
  void answer(Entry& entry) {
    entry.member->Answering();
    if (!entry.evicted && entry.stage != Stage::kStream && entry.answer == 0) {
      entry.answer = ++answers_;
    }
  }

  // Its handler begins a request that came after the last, on the same thread.
  void serveNext(Entry& entry) {
    if (entry.held) return;
    entry.member->EndAnswering();
    entry.answer = 0;
  }

  void endStream(Entry& entry) {
    entry.member->EndStream();
    if (entry.stage == Stage::kStream) entry.stage = Stage::kAtWork;
  }

  void leave(Entry& entry) {
    std::erase_if(one_, [&](const auto& each) { return each.get() == &entry; });
  }

  // Its client closes its end, with nothing left unread.
  void hangUp(Entry& entry) {
    entry.client = net::Socket();
    entry.hung_up = true;
  }

  const std::vector<std::string> crowds_;
  FakeClock clock_;
  Roster roster_;
  const size_t limit_;
  std::mt19937_64 random_;
  uint64_t order_ = 0;    // Of comings and waits.
  uint64_t answers_ = 0;  // Begun, ever.
  std::vector<std::unique_ptr<Entry>> one_;
  // Newcomers kept at the door, each with the last answer begun when it first asked.
  std::vector<std::pair<std::unique_ptr<Entry>, uint64_t>> kept_;
};

TEST(Roster, GivesEveryPlaceByItsTable) {
  const char* steps_asked = std::getenv("TOVAK_ROSTER_STEPS");
  const char* seed_asked = std::getenv("TOVAK_ROSTER_SEED");
  const size_t steps = steps_asked != nullptr ? std::stoul(steps_asked) : 4000;
  const uint64_t seed = seed_asked != nullptr ? std::stoull(seed_asked) : std::random_device()();
  SCOPED_TRACE(fmt::format("TOVAK_ROSTER_SEED={}", seed));
  for (const size_t limit : {2, 4, 6}) {
    RosterModel model(limit, seed + limit);
    for (size_t step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
      SCOPED_TRACE(fmt::format("bound {}, step {}", limit, step));
      model.Step();
      model.Check();
    }
  }
}

// Newcomers that ask the roster for a place as the door makes them; those given one are kept,
// and those refused too, oldest first.
struct Admitting {
  explicit Admitting(Roster& roster) : roster(roster) {}
  Roster::Admission operator()(const std::string& peer, void** closed) {
    members.push_back(std::make_unique<Roster::Member>(roster, socket, peer));
    return roster.Admit(*members.back(), closed);
  }
  Roster& roster;
  const net::Socket socket;
  std::vector<std::unique_ptr<Roster::Member>> members;
};

// Beside a full wind-up, only a newcomer whose site holds nothing takes a place that the door holds
// of another peer: a network of a site that holds some, though it holds none itself, does not.
TEST(Roster, GivesAPlaceThatTheDoorHoldsOnlyToASiteThatHoldsNothing) {
  const std::string one = net::PeerOf("[fd00:48:0:1::1]:1"),
                    two = net::PeerOf("[fd00:48:0:2::1]:1");
  const std::string idle = net::PeerOf("10.0.0.1:1"), busy = net::PeerOf("10.0.0.2:1");
  const std::vector<std::string> crowds;
  Roster roster(4, crowds);
  Admitting admit(roster);
  auto& members = admit.members;
  void* closed = nullptr;
  for (const std::string& peer : {one, one, idle, busy, busy}) {
    ASSERT_EQ(admit(peer, &closed), Roster::Admission::kAdmitted);
    if (peer == idle) {
      ASSERT_TRUE(members.back()->Hold(members.back().get(), Stage::kIdle));
    } else {
      members.back()->Take();
    }
  }
  // The second of `busy` took the place of the oldest of `one`, which winds up.
  ASSERT_EQ(roster.winding_up(), 1U);
  EXPECT_EQ(admit(two, &closed), Roster::Admission::kRefused);
  EXPECT_EQ(closed, nullptr);
  EXPECT_EQ(admit(net::PeerOf("10.0.0.5:1"), &closed), Roster::Admission::kAdmitted);
  EXPECT_EQ(closed, members[2].get()) << "the idle one that the door holds gave its place";
}

// Beside a full wind-up, a newcomer whose site holds nothing takes a place that the door holds of
// the peer with the most places that a newcomer could take: streams do not count.
TEST(Roster, TakesAPlaceThatTheDoorHoldsOfThePeerWithTheMostBesideItsStreams) {
  const std::string busy = net::PeerOf("10.0.0.1:1"), streaming = net::PeerOf("10.0.0.2:1"),
                    idle = net::PeerOf("10.0.0.3:1");
  const std::vector<std::string> crowds;
  Roster roster(8, crowds);
  Admitting admit(roster);
  auto& members = admit.members;
  void* closed = nullptr;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(admit(busy, &closed), Roster::Admission::kAdmitted);
    members.back()->Take();
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(admit(streaming, &closed), Roster::Admission::kAdmitted);
    members.back()->Take();
    ASSERT_TRUE(members.back()->Stream());
  }
  ASSERT_EQ(admit(streaming, &closed), Roster::Admission::kAdmitted);
  Roster::Member* const streamings_idle = members.back().get();
  ASSERT_TRUE(streamings_idle->Hold(streamings_idle, Stage::kIdle));
  // Two of `busy`'s at work give their places to `idle`'s and wind up, which fills the wind-up.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(admit(idle, &closed), Roster::Admission::kAdmitted);
    ASSERT_EQ(closed, nullptr);
    ASSERT_TRUE(members.back()->Hold(members.back().get(), Stage::kIdle));
  }
  ASSERT_EQ(roster.winding_up(), 2U);
  const Roster::Member* const first_of_idle = members[members.size() - 2].get();

  // `streaming` holds three places, `idle` two, but only one of `streaming`'s could be taken.
  EXPECT_EQ(admit(net::PeerOf("10.0.0.5:1"), &closed), Roster::Admission::kAdmitted);
  EXPECT_EQ(closed, first_of_idle);
}

// Beside a full wind-up, a newcomer whose peer holds one fewer than the peer that holds the most,
// all of whose places are at work, takes the place of its own peer's connection that the door holds
// idle, as a browser's second connection redialled beside its first one's idle place: that costs
// no one a place, and needs no room to wind up. One that has waited less than a moment is no wait
// worth it while other peers are there, and however often the peer does so, it takes only its own.
TEST(Roster, GivesANewcomerThePlaceOfItsOwnPeersIdleConnection) {
  const std::string browser = net::PeerOf("10.0.0.1:1"), busy = net::PeerOf("10.0.0.2:1"),
                    fresh = net::PeerOf("10.0.0.3:1");
  const std::vector<std::string> crowds;
  FakeClock clock;
  Roster roster(4, crowds, nullptr, clock);
  Admitting admit(roster);
  auto& members = admit.members;
  void* closed = nullptr;
  for (const std::string& peer : {busy, busy, busy, browser}) {
    ASSERT_EQ(admit(peer, &closed), Roster::Admission::kAdmitted);
    if (peer == browser) {
      ASSERT_TRUE(members.back()->Hold(members.back().get(), Stage::kIdle));
    } else {
      members.back()->Take();
    }
  }
  // A peer that holds nothing takes the oldest of `busy`'s at work, which fills the wind-up.
  ASSERT_EQ(admit(fresh, &closed), Roster::Admission::kAdmitted);
  members.back()->Take();
  ASSERT_EQ(roster.winding_up(), 1U);
  ASSERT_TRUE(members[0]->Evicted());

  Roster::Member* own = members[3].get();
  EXPECT_FALSE(roster.Refuses(browser));
  EXPECT_EQ(admit(browser, &closed), Roster::Admission::kRefused)
      << "took the place of one idle for less than a moment";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    clock.Advance(100ms);
    EXPECT_FALSE(roster.Refuses(browser));
    ASSERT_EQ(admit(browser, &closed), Roster::Admission::kAdmitted);
    EXPECT_EQ(closed, own) << "its own idle one gave its place";
    // The door holds the newcomer, which is the peer's idle one for the next.
    own = members.back().get();
    ASSERT_TRUE(own->Hold(own, Stage::kNewcomer));
    EXPECT_EQ(roster.winding_up(), 1U);
    for (const size_t other : {1, 2, 4}) EXPECT_FALSE(members[other]->Evicted()) << other;
  }
}

// A client that closes each connection once answered and dials the next request at once comes back
// while its last connection still lies idle at the door, which has yet to hear it close: beside a
// full bound, where its peer holds the most, that one has waited less than a moment, and would be
// no wait worth a newcomer if its client could still ask on it. Closed by its client, it holds no
// one's place, and the newcomer takes it; one whose client may still send, or has sent a request
// that the door has yet to read, keeps its place.
TEST(Roster, GivesANewcomerThePlaceOfItsPeersIdleConnectionThatItsClientClosed) {
  const std::string probe = net::PeerOf("10.0.0.1:1"), busy = net::PeerOf("10.0.0.2:1");
  const std::vector<std::string> crowds;
  enum class Client { kOpen, kClosed, kSentThenClosed };
  for (const Client client : {Client::kOpen, Client::kClosed, Client::kSentThenClosed}) {
    SCOPED_TRACE(static_cast<int>(client));
    FakeClock clock;
    Roster roster(4, crowds, nullptr, clock);
    auto [kept_client, kept_server] = Must(net::Socket::Pair());
    const net::Socket none;
    std::vector<std::unique_ptr<Roster::Member>> members;
    void* closed = nullptr;
    for (const std::string& peer : {busy, busy, probe, probe}) {
      const bool kept = members.size() == 3;
      members.push_back(std::make_unique<Roster::Member>(roster, kept ? kept_server : none, peer));
      ASSERT_EQ(roster.Admit(*members.back(), &closed), Roster::Admission::kAdmitted);
      if (kept) {
        ASSERT_TRUE(members.back()->Hold(members.back().get(), Stage::kIdle));
      } else {
        members.back()->Take();
      }
    }
    const Roster::Member* const kept = members.back().get();
    if (client == Client::kSentThenClosed) Must(kept_client.Write({}, "GET / HTTP/1.1\r\n"));
    if (client != Client::kOpen) kept_client = net::Socket();

    Roster::Member newcomer(roster, none, probe);
    const bool gone = client == Client::kClosed;
    EXPECT_EQ(roster.Refuses(probe), !gone);
    EXPECT_EQ(roster.Admit(newcomer, &closed),
              gone ? Roster::Admission::kAdmitted : Roster::Admission::kRefused);
    EXPECT_EQ(closed, gone ? kept : nullptr);
    for (size_t other = 0; other < 3; ++other) EXPECT_FALSE(members[other]->Evicted()) << other;
  }
}

// A newcomer of a peer that holds every place waits for the answer that was on its way when it
// came, and not for the next one of the same connection, asked at once: then it is refused. One
// that came during the next answer still takes the place that answer leaves.
TEST(Roster, KeepsANewcomerOnlyForTheAnswerOnItsWayWhenItCame) {
  const std::string peer = net::PeerOf("10.0.0.1:1");
  const net::Socket socket;
  const std::vector<std::string> crowds;
  Roster roster(2, crowds);
  Roster::Member busy(roster, socket, peer), asked(roster, socket, peer);
  void* closed = nullptr;
  for (Roster::Member* member : {&busy, &asked}) {
    ASSERT_EQ(roster.Admit(*member, &closed), Roster::Admission::kAdmitted);
    member->Take();
  }
  asked.Answering();
  Roster::Member early(roster, socket, peer);
  EXPECT_FALSE(roster.Refuses(peer));
  EXPECT_EQ(roster.Admit(early, &closed), Roster::Admission::kNotYetForItsOwn);

  // Its client asks again on the same connection as soon as the answer came.
  asked.EndAnswering();
  asked.Answering();
  EXPECT_EQ(roster.Admit(early, &closed), Roster::Admission::kRefused)
      << "kept for an answer begun after it came";

  Roster::Member late(roster, socket, peer);
  EXPECT_EQ(roster.Admit(late, &closed), Roster::Admission::kNotYetForItsOwn);
  ASSERT_TRUE(asked.Hold(&asked, Stage::kIdle));
  EXPECT_EQ(roster.Admit(late, &closed), Roster::Admission::kAdmitted);
  EXPECT_EQ(closed, &asked);
}

}  // namespace
}  // namespace tovak::http
