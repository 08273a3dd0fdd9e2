/*
 * Runs the proxy between two test servers, the back one on a unix socket, and checks how it
 * buffers request bodies and bounds requests in flight. What the back server has recorded as seen
 * stands for what the proxy forwarded, so a request turned away shows as an unchanged count. The
 * fixture's back server holds its slow answers until a signal fires, which lets a test fill the
 * places and free them when it chooses.
 */
#include "base/http/reverse_proxy.h"

#include "base/http/testing/testing.h"
#include "base/sync/signal.h"
#include "base/testing/testing.h"

namespace tovak::http {
namespace {

using test::Must;

// A body that comes in these pieces, of a length not told in advance.
Body inPieces(std::vector<std::string> pieces) {
  return Body(
      [pieces = std::move(pieces),
       next = size_t{0}](std::span<char> buffer) mutable -> Result<size_t> {
        if (next == pieces.size()) return 0;
        // Each piece must fit the reader's buffer: copy stops at the buffer's size, and next moves
        // on regardless.
        return pieces[next++].copy(buffer.data(), buffer.size());
      },
      std::nullopt);
}

TEST(ReverseProxy, CanTakeTheWholeBodyBeforeItDials) {
  const test::TempDir dir;
  const test::HttpServer back(
      [](Request& request, ResponseWriter& reply) { reply.Write(Must(request.body.ReadAll())); },
      {.unix_socket = dir / "sock"});
  const test::HttpServer front(
      ReverseProxy({.unix_socket = dir / "sock", .buffer_request_body = 8}));
  const Client client;
  auto send = [&](Body body) {
    auto response =
        Must(client.Do({}, {.method = "PUT", .url = front.url("/"), .body = std::move(body)}));
    return fmt::format("{} {}", response.status, Must(response.body.ReadAll()));
  };

  EXPECT_EQ(send(inPieces({"abc", "defgh"})), "200 abcdefgh");
  const auto seen = back.seen();
  ASSERT_EQ(seen.size(), 1u);
  // The pieces came with no length, and their 3 + 5 bytes just meet the limit of 8; read whole,
  // they go on with a length.
  EXPECT_EQ(seen[0].headers.Get("Content-Length"), "8");
  EXPECT_FALSE(seen[0].headers.Has("Transfer-Encoding"));

  EXPECT_EQ(send("abcdefghi"), "413 Request body too large\n");
  // The same nine bytes, but unannounced: 4 + 4 fill the limit, and only reading the last piece
  // shows that the body is too long.
  EXPECT_EQ(send(inPieces({"abcd", "efgh", "i"})), "413 Request body too large\n");
  EXPECT_EQ(back.seen().size(), 1u);
}

// Two places: the other side answers /slow when `open` fires, and streams /stream until then.
class Limited : public testing::Test {
 protected:
  void answer(Request& request, ResponseWriter& reply) const {
    if (request.path == "/stream") {
      reply.Write("first");
      reply.Flush();
    }
    if (request.path != "/quick") open_.Wait(request.ctx);
    reply.Write("done");
  }

  std::string get(const Context& ctx, std::string_view path, Duration timeout = 10s) const {
    auto response = client_.Do(ctx, {.url = front_.url(path), .timeout = timeout});
    if (!response) return test::ErrorOf(response);
    return fmt::format("{} {}", response->status, Must(response->body.ReadAll()));
  }

  size_t reached() const { return back_.seen().size(); }

  // Members are destroyed in reverse order, so the signal and the directory must stay declared
  // before the servers that use them.
  const test::TempDir dir_;
  const Signal open_;
  const test::HttpServer back_{std::bind_front(&Limited::answer, this),
                               {.unix_socket = dir_ / "sock"}};
  const test::HttpServer front_{ReverseProxy({
      .unix_socket = dir_ / "sock",
      .in_flight = InFlightLimit{.requests = 2, .wait = 1s, .busy = "busy"},
  })};
  const Client client_;
  TaskGroup tasks_;
};

TEST_F(Limited, TheRestWaitALittleAndAreThenTurnedAway) {
  std::vector<std::string> answers(3);
  for (int i = 0; i < 2; ++i) {
    tasks_.Go([&, i](const Context& ctx) { answers[i] = get(ctx, "/slow"); });
  }
  // Both places must be taken before the next request, or it could find one free and be answered
  // 200.
  ASSERT_TRUE(test::Eventually([&] { return reached() == 2; }));

  auto busy = client_.Do({}, {.url = front_.url("/quick")});
  ASSERT_OK(busy);
  EXPECT_EQ((std::pair{busy->status, Must(busy->body.ReadAll())}),
            (std::pair{503, std::string("busy\n")}));
  EXPECT_EQ(busy->headers.Get("Retry-After"), "1");
  EXPECT_EQ(reached(), 2u);

  tasks_.Go([&](const Context& ctx) { answers[2] = get(ctx, "/slow"); });
  open_.Fire();
  tasks_.Wait();
  EXPECT_THAT(answers, testing::Each("200 done"));
}

TEST_F(Limited, AnAnswerThatIsReadSlowlyHoldsNoPlace) {
  std::vector<Response> streams;
  // With two places, a third stream gets its head only if an earlier one gave up its place while
  // its body was still unfinished.
  for (int i = 0; i < 3; ++i) {
    streams.push_back(Must(client_.Do({}, {.url = front_.url("/stream")})));
    EXPECT_EQ(streams.back().status, 200);
  }
  // The timeout is shorter than the 1s wait for a place, so a request stuck behind the streams
  // fails here.
  EXPECT_EQ(get({}, "/quick", 500ms), "200 done");
  open_.Fire();
  for (Response& stream : streams) EXPECT_EQ(Must(stream.body.ReadAll()), "firstdone");
}

}  // namespace
}  // namespace tovak::http
