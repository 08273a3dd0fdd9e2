// The door of a bounded server, where several newcomers meet at once.

#include <array>

#include "base/http/server.h"
#include "base/http/testing/testing.h"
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

}  // namespace
}  // namespace tovak::http
