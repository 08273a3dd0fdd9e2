#include "base/http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <ranges>
#include <set>

#include "base/http/event_stream.h"
#include "base/http/reverse_proxy.h"
#include "base/http/testing/testing.h"
#include "base/http/wire.h"
#include "base/os/file.h"
#include "base/os/process.h"
#include "base/sync/guarded.h"
#include "base/sync/signal.h"
#include "base/sync/task_group.h"
#include "base/testing/testing.h"

namespace tovak::http {
namespace {

using test::ErrorOf;
using test::HttpServer;
using test::Must;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

void echo(Request& request, ResponseWriter& reply) {
  if (request.path == "/throw") throw std::runtime_error("a handler's bug");
  if (request.path == "/deaf") return reply.Error(413, "not listening");
  const auto body = request.body.ReadAll();
  if (!body) return reply.Error(400, body.error().message());
  reply.Write(fmt::format("{} {} [{}]", request.method, request.path, *body));
}

std::string readToEnd(net::Socket& socket) {
  auto source = [&](std::span<char> buffer) { return socket.Read({}, buffer); };
  return Must(Body(source, std::nullopt).ReadAll(Body::kLargeReplyLimit));
}

// All that the server answers to these bytes.
std::string converse(const HttpServer& server, std::string_view bytes) {
  auto socket = Must(net::DialTcp({}, server.address()));
  Must(socket.Write({}, bytes));
  Must(socket.CloseWrite({}));
  return readToEnd(socket);
}

std::string curl(std::vector<std::string> arguments, std::string_view input = {}) {
  arguments.insert(arguments.begin(), {"curl", "-sS", "--noproxy", "*"});
  const os::Output ran = os::Run({}, {.argv = arguments}, input);
  return ran.out + ran.err;
}

TEST(Server, SpeaksToCurl) {
  const HttpServer server(echo);
  EXPECT_EQ(curl({"-w", " {%{num_connects}}", server.url("/a%20b?x"), server.url("/c")}),
            "GET /a b [] {1}GET /c [] {0}");
  EXPECT_EQ(curl({"-X", "PURGE", "-d", "body", server.url("/")}), "PURGE / [body]");
  EXPECT_EQ(curl({"--http1.0", server.url("/old")}), "GET /old []");
  EXPECT_THAT(curl({"-I", server.url("/")}), HasSubstr("Content-Length: 9\r\n"));

  // Chunked both ways, after a "100 Continue".
  const std::string bulk(1 << 20, 'x');
  EXPECT_TRUE(curl({"--expect100-timeout", "900", "-T", "-", server.url("/up")}, bulk) ==
              "PUT /up [" + bulk + "]");

  const test::TempDir dir;
  const HttpServer local(echo, {.unix_socket = dir / "sock"});
  EXPECT_EQ(curl({"--unix-socket", dir / "sock", "http://any/u"}), "GET /u []");
  const HttpServer secure(echo, {.tls = true});
  EXPECT_EQ(curl({"--cacert", dir.Write("ca", secure.certificate_pem()), secure.url("/s")}),
            "GET /s []");
}

TEST(Server, OutlivesBadRequests) {
  const HttpServer server(echo);
  const std::string post = "POST / HTTP/1.1\r\nHost: a\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {"\x16\x03\x01 nonsense\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\n\r\n", "400"},
      {"GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n", "400"},
      {"GET /%00 HTTP/1.1\r\nHost: a\r\n\r\n", "400"},
      {post + "Content-Length: -1\r\n\r\n", "400"},
      {post + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", "400"},
      {post + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400"},
      {post + "Transfer-Encoding: gzip\r\n\r\n", "400"},
      {post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", "501"},
      {post + "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "501"},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "400"},
      {"GET / HTTP/1.0\r\nHost: a\r\nhost: a\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nHost: a, b\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", "200"},
      {"GET x:/a?://h/b HTTP/1.1\r\nHost: a\r\n\r\n", "400"},
      {"GET * HTTP/1.1\r\nHost: a\r\n\r\n", "400"},
      {post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", "400"},
      {post + "Content-Length: 99999999999999\r\n\r\nshort", "400"},
      {post + "Big: " + std::string(100'000, 'x') + "\r\n\r\n", "431"},
  };
  for (const auto& [request, status] : cases) {
    EXPECT_THAT(converse(server, request), StartsWith("HTTP/1.1 " + status))
        << request.substr(0, 99);
  }
  EXPECT_EQ(converse(server, "GET /throw HTTP/1.1\r\nHost: a\r\n\r\n"), "");
  EXPECT_THAT(converse(server, "GET / HTTP/1.1\r\nHost: a\r\n\r\n"), EndsWith("GET / []"));
}

TEST(Server, AnOldClientsChunkedBodyIsAnsweredAndTheConnectionClosed) {
  const HttpServer server(echo);
  const std::string next = "GET /next HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";
  EXPECT_THAT(converse(server, "GET /kept HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" + next),
              EndsWith("GET /next []"));
  const std::string chunked =
      "POST /up HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n0\r\n\r\n";
  const std::string answer = converse(server, chunked + next);
  EXPECT_THAT(answer, HasSubstr("Connection: close\r\n"));
  EXPECT_THAT(answer, EndsWith("POST /up [abc]"));
  EXPECT_EQ(server.seen().size(), 3u);
}

TEST(Server, AnUnreadBodyIsNeverTakenForARequest) {
  const HttpServer server(echo);
  const std::string hidden = "GET /hidden HTTP/1.1\r\nHost: a\r\n\r\n";
  converse(server, fmt::format("PUT /deaf HTTP/1.1\r\nHost: a\r\nContent-Length: {}\r\n\r\n{}"
                               "GET /next HTTP/1.1\r\nHost: a\r\n\r\n",
                               hidden.size(), hidden));
  ASSERT_EQ(server.seen().size(), 2);
  EXPECT_EQ(server.seen()[1].target, "/next");
}

TEST(Server, AFlushedReplyIsWholeWhileTheHandlerWorksOn) {
  const HttpServer server([](Request& request, ResponseWriter& reply) {
    reply.headers().Set("Note", "one\r\nInjected: two");
    reply.Json(202, {{"status", "rebooting"}});
    reply.Flush();
    request.ctx.Wait();
  });
  const Client client;
  auto response = Must(client.Get({}, server.url("/")));
  EXPECT_EQ(Must(response.body.ReadAll()), "{\"status\":\"rebooting\"}\n");
  EXPECT_FALSE(response.headers.Has("Injected"));
}

TEST(Server, SilentStreamsEndWithTheirClientsAndLeaveNothing) {
  const HttpServer server([](Request& request, ResponseWriter& reply) {
    EventWriter(reply).Comment("heartbeat");
    request.ctx.Wait();
  });
  Context().Sleep(1ms);  // Starts the timer's thread.
  const Client client({.dial_timeout = 0s});
  std::vector<Response> streams;
  streams.push_back(Must(client.Get({}, server.url("/"))));
  const auto many_come_and_go = [&] {
    for (int i = 0; i < 200; ++i) streams.push_back(Must(client.Get({}, server.url("/"))));
    streams.resize(1);
  };
  // The server's threads are all there, but some of its own descriptors are made only once its
  // threads first wait, which a busy machine may not have let them do yet: they are counted after
  // a first crowd has gone.
  const size_t threads = test::ThreadCount();
  many_come_and_go();
  EXPECT_TRUE(test::Eventually([&] { return test::ThreadCount() <= threads; }))
      << test::ThreadCount() << " threads of " << threads;
  const size_t descriptors = test::DescriptorCount();
  many_come_and_go();
  EXPECT_TRUE(test::Eventually([&] {
    return test::ThreadCount() <= threads && test::DescriptorCount() <= descriptors;
  })) << test::ThreadCount()
      << " threads of " << threads << ", " << test::DescriptorCount() << " descriptors of "
      << descriptors;
}

// Serves with options of its own, for as long as it lives.
class Bounded {
 public:
  Bounded(Handler handler, ServerOptions options) {
    options.gauges = &gauges_;
    tasks_.Go([this, handler = std::move(handler), options](const Context& ctx) {
      EXPECT_OK(Serve(ctx, listener_, handler, options));
    });
  }

  // Returns once the server has stopped, all its handlers having returned.
  void Stop() { tasks_.Stop(); }

  // Waits until at least `count` connections wait on their client, as the server sees them: only
  // those may be closed to make room, longest waiting first, and a busy machine may be slow to run
  // the threads that find them waiting, well after their client got its answer.
  void SeenWaiting(size_t count) const {
    ASSERT_TRUE(test::Eventually([&] { return gauges_.waiting >= count; }))
        << gauges_.waiting << " of " << count << " wait";
  }

  // Connections that hold a place, as the server counts them: one whose end its client has seen
  // may hold its place a moment more, until the thread that served it lets it go.
  size_t Places() const { return gauges_.places; }
  // Connections that wait on their client now, and those closed to make room that wind up.
  size_t Waiting() const { return gauges_.waiting; }
  // Those that wait, each by its client's address (as the client's LocalAddress gives it), and
  // the rank of each: 0 gives its place first.
  std::map<std::string, int> WaitingClients() const { return gauges_.WaitingClients(); }
  size_t WindingUp() const { return gauges_.winding_up; }
  // Newcomers that wait at the door for a place.
  size_t Newcomers() const { return gauges_.newcomers; }

  // Waits until those that the server closed to make room are gone: until then a newcomer may have
  // to wait for them, a moment that a busy machine may stretch.
  void SeenGone() const {
    ASSERT_TRUE(test::Eventually([&] { return gauges_.winding_up == 0; }))
        << gauges_.winding_up << " still wind up";
  }

  // From a loopback address of the peer's own, 127.0.0.1 unless it says otherwise.
  net::Socket Dial(std::string_view from = "127.0.0.1") const {
    return Must(net::DialTcp({}, listener_.Address(), {.source = net::Ip::Parse(from)}));
  }
  // The same, with a receive buffer of `buffer` bytes, set before it connects, as a client that
  // reads in small pieces would.
  net::Socket DialWithBuffer(int buffer, std::string_view from = "127.0.0.1") const {
    os::Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer), 0);
    const auto end = [](std::string_view host, uint16_t port) {
      sockaddr_in end{.sin_family = AF_INET, .sin_port = htons(port)};
      EXPECT_EQ(inet_pton(AF_INET, std::string(host).c_str(), &end.sin_addr), 1);
      return end;
    };
    const std::string address = listener_.Address();
    const size_t colon = address.rfind(':');
    const sockaddr_in local = end(from, 0);
    const sockaddr_in remote =
        end(address.substr(0, colon), static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
    EXPECT_EQ(bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    EXPECT_EQ(connect(fd.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote), 0);
    return net::Socket(std::move(fd));
  }
  std::string url(std::string_view path) const {
    return fmt::format("http://{}{}", listener_.Address(), path);
  }

 private:
  net::Listener listener_ = Must(net::Listener::Tcp("127.0.0.1:0"));
  DoorGauges gauges_;
  TaskGroup tasks_;
};

// Answers "ok" at once, but for the requests that `picked` chooses, which `held` serves.
Handler okBut(bool (*picked)(const Request&), Handler held) {
  return [picked, held = std::move(held)](Request& request, ResponseWriter& reply) {
    if (picked(request)) return held(request, reply);
    reply.Write("ok");
  };
}

// Whether the server hung up on the socket within `patience`, having sent nothing. Closing on
// unread bytes resets the connection.
bool hungUp(net::Socket& socket, Duration patience = 5s) {
  char byte;
  const auto read = socket.Read(Context().WithTimeout(patience), {&byte, 1});
  return read ? *read == 0 : !read.error().Is(net::kErrTimeout);
}

// Sends `piece` every `pause`, at most `most` times, until the server answers or hangs up. Says how
// many it sent.
int sendInPieces(net::Socket& socket, std::string_view piece, int most, Duration pause) {
  int sent = 0;
  for (; sent < most && !socket.WaitReadable({}, pause); ++sent) {
    if (!socket.Write({}, piece)) break;
  }
  return sent;
}

// Asks for `path` on a connection that stays open, and reads the status line and the fields.
std::string askFor(net::Socket& socket, std::string_view path) {
  Must(socket.Write({}, fmt::format("GET {} HTTP/1.1\r\nHost: a\r\n\r\n", path)));
  return test::ReadHead(socket);
}

TEST(Server, ClosesIdleConnections) {
  const Bounded server(echo, {.idle_timeout = 10ms});
  auto socket = server.Dial();
  EXPECT_EQ(readToEnd(socket), "");
}

TEST(Server, BoundsTheHeadFromItsFirstByteAndEachPauseOfTheBody) {
  // Without a least rate: that bounds the whole body, as below.
  const Bounded server(
      echo, {.idle_timeout = 1h, .head_timeout = 200ms, .body_timeout = 400ms, .body_rate = 0});

  // Bytes that keep coming do not stretch the head's deadline.
  auto trickle = server.Dial();
  Must(trickle.Write({}, "GET / HTTP/1.1\r\n"));
  const int sent = sendInPieces(trickle, "X: y\r\n", 40, 50ms);
  EXPECT_LT(sent, 40) << "the deadline moved with the bytes";
  EXPECT_TRUE(hungUp(trickle));

  // A body is read for as long as it moves: its pauses leave a busy machine room to spare.
  auto slow = server.Dial();
  Must(slow.Write({}, "POST /slow HTTP/1.1\r\nHost: a\r\nContent-Length: 6\r\n\r\n"));
  for (const char* part : {"ab", "cd", "ef"}) {
    Context().Sleep(150ms);
    Must(slow.Write({}, part));
  }
  std::string answer(512, '\0');
  answer.resize(Must(slow.Read({}, answer)));
  EXPECT_THAT(answer, EndsWith("POST /slow [abcdef]"));

  // One that stops is given up, and its connection with it: the rest is not waited for again.
  auto stalled = server.Dial();
  Must(stalled.Write({}, "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 9\r\n\r\nabc"));
  const std::string refused = readToEnd(stalled);
  EXPECT_THAT(refused, StartsWith("HTTP/1.1 400"));
  EXPECT_THAT(refused, HasSubstr("\r\nConnection: close\r\n"));
}

TEST(Server, AStreamIsAnsweredBeforeItsFirstEventUnlessItsHandlerHoldsTheHead) {
  const Signal first_event;
  const HttpServer server([&](Request& request, ResponseWriter& reply) {
    if (request.path == "/held") {
      const EventWriter events(reply, EventWriter::Opening::kWithFirstFlush);
      return reply.Error(503, "Service is shutting down");
    }
    EventWriter events(reply);
    if (first_event.Wait(request.ctx)) events.Send("status", "{}");
    request.ctx.Wait();
  });
  auto ask = [&](std::string_view path) {
    net::Socket socket = Must(net::DialTcp({}, server.address()));
    Must(socket.Write({}, fmt::format("GET {} HTTP/1.1\r\nHost: a\r\n\r\n", path)));
    return socket;
  };
  net::Socket stream = ask("/stream");
  const std::string head = test::ReadHead(stream);
  EXPECT_THAT(head, StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(head, HasSubstr("Content-Type: text/event-stream"));
  first_event.Fire();
  std::string seen(64, '\0');
  seen.resize(Must(stream.Read({}, seen)));
  EXPECT_THAT(seen, HasSubstr("event: status\ndata: {}\n\n"));

  net::Socket held = ask("/held");
  EXPECT_THAT(test::ReadHead(held),
              AllOf(StartsWith("HTTP/1.1 503"), HasSubstr("Content-Type: text/plain")));
}

TEST(Server, AStreamOutlivesEveryDeadline) {
  const Signal more;
  const Bounded server(
      [&](Request& request, ResponseWriter& reply) {
        EventWriter events(reply);
        events.Send("ping", "connected");
        if (more.Wait(request.ctx)) events.Send("status", "{}");
        request.ctx.Wait();
      },
      {.idle_timeout = 50ms, .head_timeout = 50ms, .body_timeout = 50ms});
  const Client client({.dial_timeout = 0s});
  auto stream = Must(client.Get({}, server.url("/stream")));
  std::string seen(64, '\0');
  seen.resize(Must(stream.body.Read(seen)));
  EXPECT_EQ(seen, "event: ping\ndata: connected\n\n");

  Context().Sleep(500ms);
  more.Fire();
  seen.resize(64);
  seen.resize(Must(stream.body.Read(seen)));
  EXPECT_EQ(seen, "event: status\ndata: {}\n\n");
}

// Asks for `path`, the last request on its connection, and takes none of the answer.
net::Socket askAndIgnore(const Bounded& server, std::string_view path) {
  auto socket = server.Dial();
  Must(socket.Write({},
                    fmt::format("GET {} HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", path)));
  return socket;
}

TEST(Server, ClosesAReplyThatItsClientStopsTaking) {
  // More than the sockets' buffers hold, at once or as a stream.
  const std::string bulk(32 << 20, 'x');
  std::atomic<int> ended = 0;
  const Bounded server(
      [&](Request& request, ResponseWriter& reply) {
        if (request.path == "/whole") {
          reply.Write(bulk);
        } else {
          EventWriter events(reply);
          while (events.Send("tick", std::string(1024, 'x'))) continue;
          request.ctx.Wait();
        }
        ++ended;
      },
      {.write_timeout = 200ms});
  int asked = 0;
  for (const char* path : {"/whole", "/stream"}) {
    auto deaf = askAndIgnore(server, path);
    ++asked;
    EXPECT_TRUE(test::Eventually([&] { return ended == asked; }, 10s)) << path;
    std::string rest(1 << 20, '\0');
    auto read = deaf.Read(Context().WithTimeout(5s), rest);
    while (read && *read > 0) read = deaf.Read(Context().WithTimeout(5s), rest);
    EXPECT_FALSE(!read && read.error().Is(net::kErrTimeout)) << path << ": still open";
  }
}

TEST(Server, SendsWhatItsClientHasYetToTakeOfAReplyBuiltWholeWithoutAThread) {
  const std::string bulk(8 << 20, 'x');
  std::atomic<int> returned = 0;
  const Bounded server(
      [&](Request& request, ResponseWriter& reply) {
        if (request.path == "/bulk") {
          reply.Send(200, "text/plain", bulk);
        } else {
          reply.Write(request.path);
        }
        ++returned;
      },
      {.write_timeout = 300ms});
  // Asked one after another at once, and not read until both handlers have returned.
  auto reader = server.Dial();
  Must(reader.Write({},
                    "GET /bulk HTTP/1.1\r\nHost: a\r\n\r\n"
                    "GET /after HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
  ASSERT_TRUE(test::Eventually([&] { return returned == 1; }))
      << "its handler waited on its client";
  EXPECT_EQ(returned, 1) << "the next request was served before the reply had gone";
  const std::string both = readToEnd(reader);
  EXPECT_EQ(returned, 2);
  EXPECT_THAT(both, HasSubstr("\r\n\r\n" + bulk + "HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(both, EndsWith("\r\n\r\n/after"));

  // One that takes none of it is closed once its patience ends.
  auto deaf = askAndIgnore(server, "/bulk");
  ASSERT_TRUE(test::Eventually([&] { return returned == 3; }));
  EXPECT_TRUE(test::Eventually([&] { return server.Waiting() == 0; })) << "it is held still";
}

TEST(Server, ServesAClientThatReadsSlowly) {
  const std::string bulk(4 << 20, 'x');
  const Bounded server([&](Request&, ResponseWriter& reply) { reply.Write(bulk); },
                       {.write_timeout = 300ms});
  auto slow = askAndIgnore(server, "/");
  std::string answer;
  for (char piece[64 << 10]; !answer.ends_with("\r\n0\r\n\r\n");) {
    Context().Sleep(30ms);
    const size_t count = Must(slow.Read(Context().WithTimeout(5s), piece));
    if (count == 0) break;
    answer.append(piece, count);
  }
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(answer, EndsWith("\r\n0\r\n\r\n"));
  EXPECT_GT(answer.size(), bulk.size());
}

// Sends a request with a body of `size` bytes, in one piece or in chunks, and reads the answer.
std::string post(const Bounded& server, std::string_view path, size_t size, bool chunked = false,
                 std::string_view from = "127.0.0.1") {
  auto socket = server.Dial(from);
  const std::string body(size, 'x');
  std::string request = fmt::format("POST {} HTTP/1.1\r\nHost: a\r\nConnection: close\r\n", path);
  if (chunked) {
    request += "Transfer-Encoding: chunked\r\n\r\n";
    for (size_t at = 0; at < size; at += 64 << 10) {
      wire::AppendChunk(request, std::string_view(body).substr(at, 64 << 10));
    }
    request += wire::kLastChunk;
  } else {
    request += fmt::format("Content-Length: {}\r\n\r\n{}", size, body);
  }
  TaskGroup sending;
  sending.Go([&](const Context&) { (void)socket.Write({}, request); });
  std::string answer = readToEnd(socket);
  socket.Shutdown();
  return answer;
}

constexpr std::string_view kNoRoom = "Server busy: no room for the request body\n";

TEST(Server, BodiesHeldAtOnceShareABudget) {
  const Signal release, reading;
  const Bounded server(
      [&](Request& request, ResponseWriter& reply) {
        if (request.path == "/stream") {
          size_t size = 0;
          EXPECT_OK(request.body.CopyTo([&](std::string_view piece) -> Result<void> {
            size += piece.size();
            return {};
          }));
          reply.Write(std::to_string(size));
          return;
        }
        const auto body = request.body.ReadAll(4 << 20);
        if (request.path == "/hold") {
          reading.Fire();
          release.Wait(request.ctx);
        }
        reply.Write(body ? std::to_string(body->size()) : body.error().message());
      },
      {.memory_budget = 1 << 20, .memory_wait = 300ms});

  TaskGroup holding;
  std::string held;
  holding.Go([&](const Context&) { held = post(server, "/hold", 700 << 10); });
  ASSERT_TRUE(reading.WaitFor(10s));

  for (const bool chunked : {false, true}) {
    const std::string refused = post(server, "/", 700 << 10, chunked);
    EXPECT_THAT(refused, StartsWith("HTTP/1.1 503")) << chunked;
    EXPECT_THAT(refused, HasSubstr("\r\nConnection: close\r\n")) << chunked;
    EXPECT_THAT(refused, EndsWith(kNoRoom)) << chunked;
  }
  // What is left is free, but for the small bodies' own room.
  EXPECT_THAT(post(server, "/", 150 << 10), EndsWith("\r\n153600"));
  EXPECT_THAT(post(server, "/stream", 8 << 20), EndsWith("\r\n8388608"))
      << "a body that streams takes no room";

  // One that waits gets the room as soon as it is given back.
  TaskGroup waiting;
  std::string waited;
  waiting.Go([&](const Context&) { waited = post(server, "/", 700 << 10, true); });
  Context().Sleep(100ms);
  release.Fire();
  holding.Wait();
  waiting.Wait();
  EXPECT_THAT(held, EndsWith("\r\n716800"));
  EXPECT_THAT(waited, EndsWith("\r\n716800"));

  // A body of a known length holds all of it from its first byte, however little has come.
  auto paused = server.Dial();
  Must(paused.Write({}, "POST /hold HTTP/1.1\r\nHost: a\r\nContent-Length: 614400\r\n\r\n" +
                            std::string(100 << 10, 'x')));
  EXPECT_TRUE(test::Eventually([&] { return post(server, "/", 700 << 10).ends_with(kNoRoom); }));
  EXPECT_THAT(post(server, "/", 150 << 10), EndsWith("\r\n153600"));
}

// For handlers that take every body whole, up to `limit`: the door reads it for them.
ServerOptions readingAhead(ServerOptions options, size_t limit = 64 << 10) {
  options.body_in_memory = [limit](const Request&) { return limit; };
  return options;
}

TEST(Server, ReadsTheBodiesThatItsHandlersTakeWholeBeforeLendingAThread) {
  std::atomic<int> entered = 0;
  const Bounded server(
      [&](Request& request, ResponseWriter& reply) {
        ++entered;
        if (LimitBody(request, reply, 64 << 10)) echo(request, reply);
      },
      readingAhead({}));
  const std::string head = "POST /b HTTP/1.1\r\nHost: a\r\nConnection: close\r\n";
  const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
  const struct {
    std::string first, rest;
  } cases[] = {
      {head + "Content-Length: 10\r\n\r\nhello", "world"},
      {chunked + "5\r\nhello\r\n", "5\r\nworld\r\n0\r\n\r\n"},
      // A chunk's size cut short, and its data.
      {chunked + "5\r", "\nhello\r\n5\r\nworld\r\n0\r\n\r\n"},
      {chunked + "5\r\nhel", "lo\r\n5\r\nworld\r\n0\r\n\r\n"},
      {head + "Expect: 100-continue\r\nContent-Length: 10\r\n\r\n", "helloworld"},
  };
  std::vector<net::Socket> clients;
  for (int round = 0; round < 8; ++round) {
    for (const auto& each : cases) {
      clients.push_back(server.Dial());
      Must(clients.back().Write({}, each.first));
    }
  }
  server.SeenWaiting(clients.size());
  EXPECT_EQ(entered, 0) << "a handler was lent a body still on its way";
  for (size_t i = 0; i < clients.size(); ++i) {
    const auto& each = cases[i % std::size(cases)];
    Must(clients[i].Write({}, each.rest));
    const std::string answer = readToEnd(clients[i]);
    EXPECT_THAT(answer, EndsWith("POST /b [helloworld]")) << each.first;
    EXPECT_EQ(answer.starts_with("HTTP/1.1 100 Continue\r\n\r\n"), each.first.contains("Expect"));
  }
  // A body larger than its handler takes is its handler's to refuse, unread; one that breaks off
  // never reaches it.
  auto large = server.Dial();
  Must(large.Write({}, head + "Content-Length: 100000\r\n\r\n"));
  EXPECT_THAT(test::ReadHead(large), StartsWith("HTTP/1.1 413"));
  const auto cutShort = [&](std::string_view bytes) {
    auto client = server.Dial();
    Must(client.Write({}, bytes));
    Must(client.CloseWrite({}));
    return readToEnd(client);
  };
  EXPECT_THAT(cutShort(chunked + "5\r\nhello\r\n6"), StartsWith("HTTP/1.1 400"));
  EXPECT_THAT(cutShort(head + "Content-Length: 10\r\n\r\nhello"), StartsWith("HTTP/1.1 400"));
  // A chunked body that grows past what its handler takes is left to it, even if it never ends.
  EXPECT_THAT(post(server, "/b", 100 << 10, /*chunked=*/true), StartsWith("HTTP/1.1 413"));
  auto endless = server.Dial();
  std::string pieces = chunked;
  for (int i = 0; i < 3; ++i) wire::AppendChunk(pieces, std::string(30 << 10, 'x'));
  Must(endless.Write({}, pieces));
  EXPECT_THAT(test::ReadHead(endless), StartsWith("HTTP/1.1 413"));
}

TEST(Server, AWaitThatRunsOutAsBytesComeIsNotTakenForTheWaitTheyBegin) {
  // The door's thread is held on another request while a connection's wait runs out and more of
  // its client's bytes come: let go, it finds both at once. The bytes came in time, and begin a
  // wait of their own, which the one that ran out has no say in.
  const Signal holding, go;
  std::atomic<int> begun = 0;
  ServerOptions options =
      readingAhead({.idle_timeout = 1s, .head_timeout = 1h, .body_timeout = 1s, .body_rate = 0});
  options.body_in_memory = [&](const Request& request) -> size_t {
    if (request.path != "/hold") {
      ++begun;
    } else if (holding.Fire()) {
      (void)go.Wait();
    }
    return 64 << 10;
  };
  const Bounded server(echo, options);
  const std::string head = "HTTP/1.1\r\nHost: a\r\nConnection: close\r\n";
  // A newcomer answered once the door has done all that it found when it was let go: it was let go
  // before the newcomer came, and one that comes after its answer is taken on a later turn.
  const auto turnedOver = [&] {
    for (int i = 0; i < 2; ++i) {
      auto probe = server.Dial();
      Must(probe.Write({}, "GET /p " + head + "\r\n"));
      EXPECT_THAT(readToEnd(probe), EndsWith("GET /p []"));
    }
  };
  const struct {
    std::string_view waits;
    std::string first, more, rest, answer;
  } cases[] = {
      {"idle", "", "GET /a ", head + "\r\n", "GET /a []"},
      {"in a body's pause", "POST /a " + head + "Content-Length: 6\r\n\r\nab", "cd", "ef",
       "POST /a [abcdef]"},
  };
  for (const auto& each : cases) {
    begun = 0;
    auto client = server.Dial();
    Must(client.Write({}, each.first));
    if (each.first.empty()) {
      server.SeenWaiting(1);
    } else {
      ASSERT_TRUE(test::Eventually([&] { return begun == 1; }));
    }
    // What the door does for one connection on its thread is done before it turns to the next.
    auto holder = server.Dial();
    Must(holder.Write({}, "POST /hold HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\n\r\n"));
    ASSERT_TRUE(holding.Wait(Context().WithTimeout(30s)));
    Must(client.Write({}, each.more));
    Context().Sleep(1500ms);
    go.Fire();
    turnedOver();
    std::string answer;
    if (client.Write({}, each.rest)) {
      auto source = [&](std::span<char> buffer) { return client.Read({}, buffer); };
      answer = Body(source, std::nullopt).ReadAll(Body::kLargeReplyLimit).value_or("");
    }
    EXPECT_THAT(answer, EndsWith(each.answer)) << each.waits;
    (void)holding.Take();
    (void)go.Take();
  }
}

TEST(Server, ABodyThatWaitsForRoomHoldsNoThread) {
  for (const bool room_comes : {true, false}) {
    std::atomic<int> entered = 0;
    const Bounded server(
        [&](Request& request, ResponseWriter& reply) {
          ++entered;
          const auto body = request.body.ReadAll(4 << 20);
          reply.Write(body ? std::to_string(body->size()) : body.error().message());
        },
        readingAhead(
            {.body_rate = 0, .memory_budget = 1 << 20, .memory_wait = room_comes ? 60s : 300ms},
            4 << 20));
    // Nearly all the room that large bodies may take, held by a body still on its way; then one of
    // the same peer's, which may take none of it.
    const auto ask = [&](size_t size) {
      auto client = server.Dial();
      Must(client.Write({}, fmt::format("POST / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n"
                                        "Content-Length: {}\r\n\r\n{}",
                                        size, std::string(1000, 'x'))));
      return client;
    };
    auto holding = ask(800 << 10);
    server.SeenWaiting(1);  // Its body pauses.
    auto waiting = ask(200 << 10);
    // The door takes newcomers in the order they came, and reads what each has sent: once a later
    // one is answered, the other waits for room, at work rather than waiting on its client.
    auto later = server.Dial();
    Must(later.Write({}, "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
    EXPECT_THAT(readToEnd(later), EndsWith("\r\n0"));
    EXPECT_EQ(server.Waiting(), 1u);
    EXPECT_EQ(entered, 1) << room_comes;
    if (!room_comes) {
      EXPECT_THAT(readToEnd(waiting), EndsWith(kNoRoom));
      continue;
    }
    Must(holding.Write({}, std::string((800 << 10) - 1000, 'x')));
    EXPECT_THAT(readToEnd(holding), EndsWith("\r\n819200"));
    Must(waiting.Write({}, std::string((200 << 10) - 1000, 'x')));
    EXPECT_THAT(readToEnd(waiting), EndsWith("\r\n204800"));
  }
}

TEST(Server, ABodyThatCanNeverFitIsAnsweredAtOnce) {
  // Longer than all the room of large requests, though within what its handler takes.
  const Bounded server(
      [](Request& request, ResponseWriter& reply) {
        const auto body = request.body.ReadAll(4 << 20);
        reply.Write(body ? std::to_string(body->size()) : body.error().message());
      },
      readingAhead({.memory_budget = 1 << 20, .memory_wait = 60s}, 4 << 20));
  for (const bool chunked : {false, true}) {
    const Instant start = SystemClock().Monotonic();
    EXPECT_THAT(post(server, "/", 1000 << 10, chunked), EndsWith(kNoRoom)) << chunked;
    EXPECT_LT(SystemClock().Monotonic() - start, 10s) << chunked << ": it waited in line";
  }
  EXPECT_THAT(post(server, "/", 800 << 10), EndsWith("\r\n819200")) << "the room is all there";
}

TEST(Server, AWaitForRoomEndsWithItsRequest) {
  // However its request ends: its client resets the connection, another peer needs its place, or
  // the server stops.
  for (const std::string_view end : {"reset", "place needed", "stop"}) {
    const Signal release, reading;
    std::atomic<int> asking = 0, refused = 0, parked = 0;
    Bounded server(
        [&](Request& request, ResponseWriter& reply) {
          if (request.path == "/") ++asking;
          if (request.path == "/park") {
            ++parked;
            return request.ctx.Wait();
          }
          const auto body = request.body.ReadAll(4 << 20);
          if (request.path == "/hold") {
            reading.Fire();
            // Whatever becomes of the server, so that nothing but its end ends the other's wait.
            release.Wait();
          }
          if (!body) ++refused;
          reply.Write(body ? std::to_string(body->size()) : body.error().message());
        },
        // Not for good, so that a wait that ends only with its patience fails the test rather than
        // hanging it.
        {.memory_budget = 1 << 20, .memory_wait = 60s, .max_connections = 3});
    TaskGroup holding;
    const Defer released([&] { release.Fire(); });
    // Nearly all the room that large bodies may take, held by a peer of its own.
    holding.Go([&](const Context&) { (void)post(server, "/hold", 880 << 10, false, "127.0.0.2"); });
    ASSERT_TRUE(reading.WaitFor(10s)) << end;

    // More than the room of small requests, as much as the sockets take in.
    std::optional<net::Socket> waiting(server.Dial());
    Must(waiting->Write({}, "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 716800\r\n\r\n" +
                                std::string(80 << 10, 'x')));
    ASSERT_TRUE(test::Eventually([&] { return asking == 1; })) << end;
    // Its peer's other place, younger and at work.
    auto younger = server.Dial();
    Must(younger.Write({}, "GET /park HTTP/1.1\r\nHost: a\r\n\r\n"));
    ASSERT_TRUE(test::Eventually([&] { return parked == 1; })) << end;

    TaskGroup stopping;
    if (end == "reset") {
      // Which reaches the server whatever is still on its way.
      const linger reset{.l_onoff = 1, .l_linger = 0};
      ASSERT_EQ(setsockopt(waiting->fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
      waiting.reset();
    } else if (end == "place needed") {
      // The oldest place of the peer that holds the most.
      auto other = server.Dial("127.0.0.3");
      EXPECT_THAT(askFor(other, "/other"), StartsWith("HTTP/1.1 200")) << end;
    } else {
      stopping.Go([&](const Context&) { server.Stop(); });
    }
    EXPECT_TRUE(test::Eventually([&] { return refused == 1; }, 10s)) << end << ": it waited on";
    release.Fire();
  }
}

TEST(Server, ABodyThatHoldsRoomKeepsComingAtTheLeastRate) {
  const Bounded server(echo, {.idle_timeout = 1h, .body_timeout = 300ms, .body_rate = 5 << 10});

  // At twice the rate, a body may take longer than a pause.
  auto steady = server.Dial();
  Must(steady.Write({}, "POST /steady HTTP/1.1\r\nHost: a\r\nContent-Length: 12288\r\n\r\n"));
  const Instant start = SystemClock().Monotonic();
  for (int piece = 0; piece < 12; ++piece) {
    Context().Sleep(50ms);
    Must(steady.Write({}, std::string(1024, 'x')));
  }
  EXPECT_GT(SystemClock().Monotonic() - start, 500ms);
  std::string answer(16 << 10, '\0');
  answer.resize(Must(steady.Read(Context().WithTimeout(5s), answer)));
  EXPECT_THAT(answer, EndsWith("POST /steady [" + std::string(12288, 'x') + "]"));

  // A byte every 100 ms pauses less than the body deadline, but falls behind.
  auto trickle = server.Dial();
  Must(trickle.Write({}, "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\n"));
  const int sent = sendInPieces(trickle, "x", 100, 100ms);
  EXPECT_LT(sent, 10) << "the body's room was held for as long as it came";
  const std::string refused = readToEnd(trickle);
  EXPECT_THAT(refused, StartsWith("HTTP/1.1 400"));
  EXPECT_THAT(refused, HasSubstr("\r\nConnection: close\r\n"));
}

TEST(Server, APeerThatHoldsLessOfTheBudgetTakesTheRoomOfTheSlowestBodyOfAnother) {
  const Bounded server(
      [](Request& request, ResponseWriter& reply) {
        const auto body = request.body.ReadAll(4 << 20);
        reply.Write(body ? std::to_string(body->size()) : body.error().message());
      },
      {.memory_budget = 1 << 20, .memory_wait = 5s});
  // One peer holds most of the room that large bodies may take with a body that pauses, and waits
  // in line for as much with another, which the server does not read meanwhile: its bytes are sent
  // aside, since a busy machine's kernel may take fewer of them than are sent, and the send would
  // then hold the test until that body's wait for room was over.
  const std::string opening =
      "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 614400\r\n\r\n" + std::string(400 << 10, 'x');
  std::vector<net::Socket> paused;
  paused.push_back(server.Dial("127.0.0.2"));
  Must(paused[0].Write({}, opening));
  // It holds its room before the other asks, whichever of their threads a busy machine runs first.
  server.SeenWaiting(1);
  paused.push_back(server.Dial("127.0.0.2"));
  const Signal rest_due;
  TaskGroup sending;
  sending.Go([&](const Context& ctx) {
    EXPECT_OK(paused[1].Write(ctx, opening));
    if (rest_due.Wait(ctx)) EXPECT_OK(paused[1].Write(ctx, std::string(200 << 10, 'x')));
  });

  // Another peer's body gets room at once, cutting the one that has paused longest.
  const Instant start = SystemClock().Monotonic();
  EXPECT_THAT(post(server, "/", 300 << 10), EndsWith("\r\n307200"));
  EXPECT_LT(SystemClock().Monotonic() - start, 2s) << "it waited for room";
  const std::string refused = readToEnd(paused[0]);
  EXPECT_THAT(refused, StartsWith("HTTP/1.1 503"));
  EXPECT_THAT(refused, HasSubstr("\r\nConnection: close\r\n"));
  EXPECT_THAT(refused, EndsWith(kNoRoom));

  // The other is served once its body has come.
  rest_due.Fire();
  std::string answer(512, '\0');
  answer.resize(Must(paused[1].Read(Context().WithTimeout(5s), answer)));
  EXPECT_THAT(answer, EndsWith("\r\n614400"));
}

// Raises `most` to `value` if it is less.
void atLeast(std::atomic<size_t>& most, size_t value) {
  for (size_t seen = most; seen < value && !most.compare_exchange_weak(seen, value);) continue;
}

TEST(Server, AHandlerAtWorkThatMustGiveWayKeepsItsRoomUntilItReturnsAndIsAnswered) {
  const Signal release, served;
  std::atomic<int> at_work = 0, told = 0;
  std::atomic<size_t> holding = 0, most = 0;
  const Bounded server(
      [&](Request& request, ResponseWriter& reply) {
        const auto body = request.body.ReadAll(4 << 20);
        const size_t size = body ? body->size() : 0;
        atLeast(most, holding += size);
        const Defer given([&] { holding -= size; });
        if (request.path == "/hold") served.Wait(request.ctx);
        if (request.path == "/commit" || request.path == "/heed") {
          const auto heard = request.ctx.OnDone([&] { ++told; });
          ++at_work;
          // A handler that commits what it was sent whatever becomes of its request, and one that
          // gives up when its request ends, as it should.
          if (request.path == "/commit") {
            release.Wait();
          } else if (!request.ctx.Sleep(1h)) {
            return reply.Error(500, "cut short");
          }
        }
        reply.Write(body ? std::to_string(size) : body.error().message());
      },
      {.memory_budget = 1 << 20, .memory_wait = 30s});
  const Defer released([&] {
    release.Fire();
    served.Fire();
  });
  // One peer's handlers hold nearly all the room that large bodies may take, with bodies that have
  // come, asked for on connections that stay open.
  std::vector<net::Socket> working;
  for (const char* path : {"/commit", "/heed", "/heed"}) {
    working.push_back(server.Dial("127.0.0.2"));
    Must(working.back().Write(
        {}, fmt::format("POST {} HTTP/1.1\r\nHost: a\r\nContent-Length: 296960\r\n\r\n{}", path,
                        std::string(290 << 10, 'x'))));
    const int count = static_cast<int>(working.size());
    ASSERT_TRUE(test::Eventually([&] { return at_work == count; }));
  }

  // Another peer's body, and then a third's, need room that nobody would give back within their
  // wait: the handler that has worked longest is told that its request ends, and its room passes
  // on only once it has returned. Though it goes on to commit, its client hears what it answers.
  std::string first, second;
  TaskGroup posting;
  posting.Go([&](const Context&) { first = post(server, "/hold", 250 << 10); });
  ASSERT_TRUE(test::Eventually([&] { return told == 1; }));
  EXPECT_TRUE(first.empty()) << "its room was given while the handler still held it";
  // The third's takes the room of the next that has worked longest while the first holds its own:
  // that handler gives up, and says so.
  TaskGroup third;
  third.Go([&](const Context&) { second = post(server, "/", 250 << 10, false, "127.0.0.3"); });
  release.Fire();
  third.Wait();
  served.Fire();
  posting.Wait();
  const std::string committed = readToEnd(working[0]), gave_up = readToEnd(working[1]);
  EXPECT_THAT(committed, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(committed, EndsWith("\r\n\r\n296960"));
  // The one that gave up is answered why, whatever it made of its work cut short.
  EXPECT_THAT(gave_up, StartsWith("HTTP/1.1 503 Service Unavailable\r\n"));
  EXPECT_THAT(gave_up,
              EndsWith("\r\n\r\nServer busy: the request's room is needed by another client\n"));
  for (const std::string& heard : {committed, gave_up}) {
    EXPECT_THAT(heard, HasSubstr("\r\nConnection: close\r\n"));
  }
  EXPECT_THAT(first, EndsWith("\r\n256000"));
  EXPECT_THAT(second, EndsWith("\r\n256000"));
  EXPECT_EQ(told, 2) << "more gave way than the room needed";
  EXPECT_LE(most, 1u << 20) << "handlers held more than the budget";
}

TEST(Server, AFloodOfWorkMakesNoWriteForAClientWithoutAnAnswerAndHoldsWithinTheBudget) {
  constexpr size_t kBudget = 4 << 20;
  std::mutex mutex;
  std::set<std::string> written;
  std::atomic<size_t> holding = 0, most = 0;
  const Bounded server(
      [&](Request& request, ResponseWriter& reply) {
        const auto body = request.body.ReadAll(2 << 20);
        if (!body) return reply.Error(400, body.error().message());
        atLeast(most, holding += body->size());
        const Defer given([&] { holding -= body->size(); });
        // Works a while without looking at its request, and then writes what it was sent.
        Context().Sleep(200ms);
        std::lock_guard lock(mutex);
        written.insert(request.path);
        reply.Write("written " + request.path);
      },
      {.memory_budget = kBudget, .memory_wait = 5s});
  std::vector<std::string> answers(24);
  TaskGroup clients;
  for (int client = 0; client < 24; ++client) {
    clients.Go([&, client](const Context&) {
      const std::string from = client % 2 == 0 ? "127.0.0.2" : "127.0.0.3";
      answers[client] = post(server, fmt::format("/{}", client), 1 << 20, false, from);
    });
  }
  clients.Wait();
  std::lock_guard lock(mutex);
  for (int client = 0; client < 24; ++client) {
    const std::string path = fmt::format("/{}", client);
    if (written.contains(path)) {
      EXPECT_THAT(answers[client], EndsWith("\r\nwritten " + path)) << "written unanswered";
    } else {
      EXPECT_THAT(answers[client], EndsWith(kNoRoom)) << path;
    }
  }
  EXPECT_FALSE(written.empty());
  EXPECT_LE(most, kBudget) << "handlers held more than the budget";
}

TEST(Server, RepliesBuiltWholeShareTheBudget) {
  // More than the sockets' buffers hold.
  const std::string bulk(16 << 20, 'x');
  const Signal writing;
  const Bounded server(
      [&](Request& request, ResponseWriter& reply) {
        if (request.path == "/reserve" && !Reserve(request, bulk.size())) return;
        if (request.path == "/stream") reply.Flush();
        writing.Fire();
        reply.Write(bulk);
      },
      {.write_timeout = 1h, .memory_budget = 24 << 20, .memory_wait = 300ms});
  {
    // Holds its reply's room for as long as it takes none of it.
    auto deaf = askAndIgnore(server, "/");
    ASSERT_TRUE(writing.WaitFor(10s));
    for (const char* path : {"/", "/reserve"}) {
      auto other = askAndIgnore(server, path);
      const std::string refused = readToEnd(other);
      EXPECT_THAT(refused, StartsWith("HTTP/1.1 503")) << path;
      EXPECT_THAT(refused, EndsWith("Server busy: no room for the reply\n")) << path;
    }
    auto streamed = askAndIgnore(server, "/stream");
    EXPECT_THAT(readToEnd(streamed), EndsWith("\r\n0\r\n\r\n")) << "a stream's pieces do not count";
  }
  EXPECT_TRUE(test::Eventually([&] {
    auto again = askAndIgnore(server, "/reserve");
    return readToEnd(again).ends_with("\r\n0\r\n\r\n");
  }));
}

// A handler that builds a reply of `bulk` in memory, having counted it first; "/half" counts and
// builds half of it. Counts the replies that broke off.
Handler reserving(const std::string& bulk, std::atomic<int>& broken) {
  return [&](Request& request, ResponseWriter& reply) {
    const std::string_view reply_of = request.path == "/half"
                                          ? std::string_view(bulk).substr(0, bulk.size() / 2)
                                          : std::string_view(bulk);
    if (Reserve(request, reply_of.size()) && !reply.Write(reply_of)) ++broken;
  };
}

TEST(Server, AReplyThatHoldsRoomIsTakenAtTheLeastRateOrClosed) {
  // More than the sockets' buffers hold.
  const std::string bulk(16 << 20, 'x');
  std::atomic<int> broken = 0;
  const Bounded server(reserving(bulk, broken), {.write_timeout = 2s,
                                                 .reply_rate = 256 << 10,
                                                 .memory_budget = 24 << 20,
                                                 .memory_wait = 300ms});
  // It takes some every 50 ms, far more often than the write deadline, but at a third of the rate.
  auto slow = askAndIgnore(server, "/");
  std::atomic<bool> done = false;
  const Signal begun;
  TaskGroup taking;
  taking.Go([&](const Context&) {
    std::string piece(4 << 10, '\0');
    while (!done && Context().Sleep(50ms) &&
           slow.Read(Context().WithTimeout(5s), piece).value_or(0)) {
      begun.Fire();
    }
  });
  // Its reply has begun, and it is taken steadily: it flows, and never waits on its client.
  ASSERT_TRUE(begun.WaitFor(10s));
  const Instant start = SystemClock().Monotonic();
  // Its handler has long returned: what is left of its reply is the door's to send, or to cut,
  // which frees its room; the kernel may still hold some of it for its client.
  EXPECT_TRUE(test::Eventually(
      [&] {
        auto again = askAndIgnore(server, "/");
        return readToEnd(again).ends_with("\r\n0\r\n\r\n");
      },
      20s))
      << "the reply held its room for as long as its client took a little";
  EXPECT_EQ(broken, 0);
  EXPECT_GT(SystemClock().Monotonic() - start, 2s) << "it had no grace";
  done = true;
}

TEST(Server, AReplyTakenAtItsPaceIsNeverCut) {
  const std::string bulk(4 << 20, 'x');
  std::atomic<int> broken = 0;
  const Bounded server(
      [&](Request& request, ResponseWriter& reply) {
        if (request.method == "GET") return reserving(bulk, broken)(request, reply);
        const auto body = request.body.ReadAll(4 << 20);
        reply.Write(body ? std::to_string(body->size()) : body.error().message());
      },
      {.write_timeout = 2s, .reply_rate = 256 << 10, .memory_budget = 6 << 20, .memory_wait = 30s});
  // One peer's reply holds most of the room, and is taken at four times its least rate.
  auto reader = server.Dial("127.0.0.2");
  Must(reader.Write({}, "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
  const Signal begun;
  std::string taken;
  TaskGroup reading;
  reading.Go([&](const Context&) {
    for (std::string piece(48 << 10, '\0'); Context().Sleep(50ms);) {
      const size_t count = Must(reader.Read(Context().WithTimeout(5s), piece));
      if (count == 0) break;
      taken.append(piece, 0, count);
      begun.Fire();
    }
  });
  ASSERT_TRUE(begun.WaitFor(10s));

  // Another peer's body needs that room, and waits until the reply has left.
  EXPECT_THAT(post(server, "/", 3 << 20), EndsWith("\r\n3145728"));
  reading.Wait();
  EXPECT_EQ(broken, 0);
  EXPECT_THAT(taken, StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(taken, EndsWith("\r\n0\r\n\r\n")) << "the reply was cut";
}

TEST(Server, AReplyThatPausesBetweenPiecesIsNotJudgedByItsPauses) {
  const std::string bulk(16 << 20, 'x');
  const Bounded server(
      [&](Request& request, ResponseWriter& reply) {
        // Its body holds room until it returns.
        if (!request.body.ReadAll()) return;
        reply.Write(std::string(64 << 10, 'x'));
        reply.Flush();
        Context().Sleep(1s);
        reply.Write(bulk);
      },
      {.write_timeout = 300ms, .reply_rate = 1 << 20});
  auto socket = server.Dial();
  Must(socket.Write(
      {}, "POST / HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}"));
  EXPECT_THAT(readToEnd(socket), EndsWith("\r\n0\r\n\r\n")) << "a client that took all was cut";
}

TEST(Server, APeerThatHoldsLessOfTheBudgetTakesTheRoomOfTheSlowestReplyOfAnother) {
  const std::string bulk(16 << 20, 'x');
  std::atomic<int> broken = 0;
  const Bounded server(reserving(bulk, broken),
                       {.write_timeout = 1h, .memory_budget = 24 << 20, .memory_wait = 1s});
  // One peer holds most of the room with a reply it takes none of.
  auto deaf = server.Dial("127.0.0.2");
  Must(deaf.Write({}, "GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_OK(deaf.WaitReadable({}, 10s)) << "its reply has begun, with its room counted";

  // Its own request finds no room, and cuts nothing of its own.
  auto own = server.Dial("127.0.0.2");
  Must(own.Write({}, "GET /half HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
  EXPECT_THAT(readToEnd(own), EndsWith("Server busy: no room for the reply\n"));

  // Another peer's is served at once, and the deaf reply's connection is closed.
  const Instant start = SystemClock().Monotonic();
  auto other = askAndIgnore(server, "/half");
  EXPECT_THAT(readToEnd(other), EndsWith("\r\n0\r\n\r\n"));
  EXPECT_LT(SystemClock().Monotonic() - start, 2s) << "it waited for room";
  // Its handler has long returned: what is left of its reply is the door's to send, or to cut.
  EXPECT_TRUE(test::Eventually([&] { return server.Waiting() == 0; }, 5s))
      << "the deaf reply goes on";
  EXPECT_EQ(broken, 0);
  const std::string cut = readToEnd(deaf);
  EXPECT_THAT(cut, StartsWith("HTTP/1.1 200"));
  EXPECT_LT(cut.size(), bulk.size()) << "the cut reply was whole";
}

// Asks for "/" on a connection that stays open, and reads the answer.
std::string ask(net::Socket& socket) {
  Must(socket.Write({}, "GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  std::string answer;
  for (char buffer[512]; !answer.ends_with("\r\n\r\nok");) {
    const size_t count = Must(socket.Read(Context().WithTimeout(5s), buffer));
    if (count == 0) break;
    answer.append(buffer, count);
  }
  return answer;
}

// What the server sends on `socket` until it closes or resets it.
std::string heardUntilItCloses(net::Socket& socket) {
  const Context ctx = Context().WithTimeout(10s);
  std::string heard;
  for (char buffer[1 << 16];;) {
    const auto read = socket.Read(ctx, buffer);
    if (!read || *read == 0) return heard;
    heard.append(buffer, *read);
  }
}

// Closes the socket with a reset, as a client that is killed or that aborts does.
void reset(std::optional<net::Socket>& socket) {
  const linger abort{.l_onoff = 1, .l_linger = 0};
  ASSERT_EQ(setsockopt(socket->fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
  socket.reset();
}

// A client that leaves ends the request being served for it, whichever of its connection's requests
// that is, whether it came at once or after a pause that gave the connection back to the door, and
// whether the client left while its handler worked or before it began: one that resets its
// connection, and one that finishes sending before its request is whole, which hears nothing.
TEST(Server, AClientThatLeavesEndsTheRequestBeingServedForIt) {
  std::atomic<int> begun = 0, ended = 0;
  const Bounded server(okBut([](const Request& request) { return request.path == "/wait"; },
                             [&](Request& request, ResponseWriter&) {
                               ++begun;
                               request.ctx.Wait();
                               ++ended;
                             }),
                       {});
  for (const bool resets : {true, false}) {
    for (const bool at_work : {true, false}) {
      for (const Duration pause : {Duration::zero(), Duration(20ms)}) {
        for (int before = 0; before < 3; ++before) {
          const std::string trace =
              fmt::format("{}, after {} requests and pauses of {} ns, {}",
                          resets ? "reset" : "finished before its body", before, pause.count(),
                          at_work ? "at work" : "before it began");
          std::optional<net::Socket> socket(server.Dial());
          for (int i = 0; i < before; ++i) {
            EXPECT_THAT(ask(*socket), StartsWith("HTTP/1.1 200"));
            Context().Sleep(pause);
          }
          const int was = ended;
          Must(socket->Write({}, "POST /wait HTTP/1.1\r\nHost: a\r\nContent-Length: 9\r\n\r\nabc"));
          if (at_work) ASSERT_TRUE(test::Eventually([&] { return begun == was + 1; })) << trace;
          if (resets) {
            reset(socket);
          } else {
            Must(socket->CloseWrite({}));
            EXPECT_EQ(heardUntilItCloses(*socket), "") << trace;
          }
          // A connection reset before the door took it in is let go unserved.
          const bool unserved = resets && !at_work && before == 0;
          EXPECT_TRUE(test::Eventually([&] {
            return ended == begun && (unserved || ended == was + 1);
          })) << trace;
        }
      }
    }
  }
}

// A client that has sent its request whole may finish sending and still read its answer, as
// HTTP/1.1 lets it: its handler works on, whether it answers a moment later, from a body that the
// door read or with a reply too large for its socket to take at once.
TEST(Server, AClientThatFinishesSendingAfterItsRequestHearsItsAnswer) {
  const std::string bulk(3 << 20, 'b');
  const Bounded server(
      [&](Request& request, ResponseWriter& reply) {
        if (request.path == "/later" && !request.ctx.Sleep(300ms)) return;
        if (request.path == "/bulk") {
          reply.headers().Set("Content-Length", std::to_string(bulk.size()));
          reply.Write(bulk);
          return;
        }
        const auto body = request.body.ReadAll();
        reply.Write(fmt::format("{} [{}]", request.path, body.value_or("?")));
      },
      readingAhead({}));
  const std::pair<std::string_view, std::string> cases[] = {
      {"GET /later HTTP/1.1\r\nHost: a\r\n", "/later []"},
      {"POST /save HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n", "/save [saved]"},
      {"GET /bulk HTTP/1.1\r\nHost: a\r\n", bulk},
  };
  for (const auto& [head, body] : cases) {
    for (const bool close : {true, false}) {
      const std::string trace =
          fmt::format("{}{}", head.substr(0, head.find(' ', 4)), close ? ", closing" : "");
      auto socket = server.Dial();
      Must(socket.Write({}, fmt::format("{}{}\r\n{}", head, close ? "Connection: close\r\n" : "",
                                        head.starts_with("POST") ? "saved" : "")));
      Must(socket.CloseWrite({}));
      const std::string answer = heardUntilItCloses(socket);
      EXPECT_THAT(answer, StartsWith("HTTP/1.1 200")) << trace;
      EXPECT_THAT(answer, HasSubstr(fmt::format("Content-Length: {}\r\n", body.size()))) << trace;
      EXPECT_TRUE(answer.ends_with("\r\n\r\n" + body)) << trace;
    }
  }
}

// The address and port of a TCP descriptor's own end, or of its peer's: the port alone names no
// end, as two clients of different addresses may dial from the same port.
std::optional<std::pair<uint32_t, uint16_t>> endOf(int fd, bool peer) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  const int got = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size)
                       : getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  if (got != 0 || address.sin_family != AF_INET) return std::nullopt;
  return std::pair{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

// This process's descriptor of the server's end of the client's connection.
std::optional<int> serverEndOf(const net::Socket& client) {
  const auto mine = endOf(client.fd(), false), theirs = endOf(client.fd(), true);
  for (const std::string& name : Must(os::ListDir("/proc/self/fd"))) {
    const int fd = std::stoi(name);
    if (fd != client.fd() && endOf(fd, true) == mine && endOf(fd, false) == theirs) return fd;
  }
  return std::nullopt;
}

// How many of this process's epoll sets watch the descriptor.
int setsWatching(int fd) {
  int sets = 0;
  for (const std::string& name : Must(os::ListDir("/proc/self/fdinfo"))) {
    const auto info = os::ReadFile("/proc/self/fdinfo/" + name);
    if (!info) continue;
    for (size_t at = info->find("tfd:"); at != std::string::npos; at = info->find("tfd:", at + 1)) {
      if (std::atoi(info->c_str() + at + 4) == fd) {
        ++sets;
        break;
      }
    }
  }
  return sets;
}

TEST(Server, ARequestLongAtWorkHoldsBackNoOtherConnectionsNextRequest) {
  const Signal at_work, release;
  const Bounded server(okBut([](const Request& request) { return request.path == "/hold"; },
                             [&](Request& request, ResponseWriter& reply) {
                               at_work.Fire();
                               release.Wait(request.ctx);
                               reply.Write("ok");
                             }),
                       {});
  // Clients that each ask one thing after another: between requests, their connections are
  // parked where one thread serves the next requests of several.
  constexpr size_t kClients = 8;
  std::vector<net::Socket> sockets;
  for (size_t i = 0; i < kClients; ++i) sockets.push_back(server.Dial());
  std::array<std::atomic<int>, kClients> answered{};
  std::atomic<bool> holding = false;
  TaskGroup clients;
  for (size_t i = 1; i < kClients; ++i) {
    clients.Go([&, i](const Context& ctx) {
      while (!ctx.Done()) {
        if (!ask(sockets[i]).starts_with("HTTP/1.1 200")) return;
        if (holding) ++answered[i];
      }
    });
  }
  for (int i = 0; i < 100; ++i) ASSERT_THAT(ask(sockets[0]), StartsWith("HTTP/1.1 200"));
  Must(sockets[0].Write({}, "GET /hold HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(at_work.WaitFor(10s));
  holding = true;
  // Whichever thread took it, the others' requests are all answered while it is at work.
  EXPECT_TRUE(test::Eventually(
      [&] {
        return std::ranges::all_of(answered | std::views::drop(1), [](auto& n) { return n >= 50; });
      },
      20s));
  release.Fire();
  clients.Stop();
  EXPECT_THAT(test::ReadHead(sockets[0]), StartsWith("HTTP/1.1 200"));
}

// Clients whose pauses between requests fall on either side of the moment that an answered
// connection stays parked, some while another request of the same set is a while at work, are each
// answered, whether the next request comes while parked, as the moment ends or once back at the
// door; and the server stops while some are parked.
TEST(Server, AnswersEveryRequestWhicheverSidePausesFallOfTheMomentAConnectionIsParked) {
  Bounded server(okBut([](const Request& request) { return request.path == "/slow"; },
                       [](Request& request, ResponseWriter& reply) {
                         request.ctx.Sleep(3ms);
                         reply.Write("ok");
                       }),
                 {});
  const uint64_t seed = std::random_device()();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  constexpr std::array kPauses = {0us, 300us, 900us, 1000us, 1100us, 1500us, 2500us};
  constexpr size_t kClients = 6;
  constexpr int kRequests = 150;
  std::array<std::atomic<int>, kClients> answered{};
  std::vector<net::Socket> sockets;
  for (size_t i = 0; i < kClients; ++i) sockets.push_back(server.Dial());
  {
    TaskGroup clients;
    for (size_t i = 0; i < kClients; ++i) {
      clients.Go([&, i](const Context&) {
        std::mt19937_64 random(seed + i);
        for (int n = 0; n < kRequests; ++n) {
          Context().Sleep(kPauses[random() % kPauses.size()]);
          const bool slow = random() % 8 == 0;
          if (!sockets[i].Write(
                  {}, fmt::format("GET /{} HTTP/1.1\r\nHost: a\r\n\r\n", slow ? "slow" : ""))) {
            return;
          }
          // A request left unseen would wait for the idle deadline, minutes away.
          std::string answer;
          for (char buffer[512]; !answer.ends_with("\r\n\r\nok");) {
            const auto count = sockets[i].Read(Context().WithTimeout(30s), buffer);
            if (!count || *count == 0) return;
            answer.append(buffer, *count);
          }
          if (!answer.starts_with("HTTP/1.1 200")) return;
          ++answered[i];
        }
      });
    }
  }
  for (size_t i = 0; i < kClients; ++i) EXPECT_EQ(answered[i], kRequests) << "client " << i;
  server.Stop();
  for (net::Socket& socket : sockets) EXPECT_TRUE(hungUp(socket));
}

// What a handler reads and writes of a connection lent to it wakes nobody else: only its client's
// departure is watched meanwhile, and the door watches the connection again once it is back.
TEST(Server, ALentConnectionIsWatchedOnlyForItsClientsDeparture) {
  const Signal at_work, release;
  const Bounded server(okBut([](const Request& request) { return request.path == "/read"; },
                             [&](Request& request, ResponseWriter& reply) {
                               at_work.Fire();
                               release.Wait(request.ctx);
                               const auto body = request.body.ReadAll();
                               reply.Write(body.value_or("?"));
                             }),
                       {});
  auto socket = server.Dial();
  Must(socket.Write({}, "POST /read HTTP/1.1\r\nHost: a\r\nContent-Length: 6\r\n\r\nabc"));
  ASSERT_TRUE(at_work.WaitFor(10s));
  const auto end = serverEndOf(socket);
  ASSERT_TRUE(end);
  EXPECT_EQ(setsWatching(*end), 1) << "while lent";
  Must(socket.Write({}, "def"));
  release.Fire();
  std::string answer;
  for (char buffer[512]; !answer.ends_with("\r\n\r\nabcdef");) {
    const size_t count = Must(socket.Read(Context().WithTimeout(5s), buffer));
    if (count == 0) break;
    answer.append(buffer, count);
  }
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 200"));
  EXPECT_TRUE(test::Eventually([&] { return setsWatching(*end) == 2; })) << "back at the door";
  EXPECT_THAT(ask(socket), StartsWith("HTTP/1.1 200"));
}

TEST(Server, MakesRoomWithTheLongestIdleAndRefusesWhenAllAreBusy) {
  const Signal release;
  const Bounded server(okBut([](const Request& request) { return request.path == "/hold"; },
                             [&](Request& request, ResponseWriter& reply) {
                               reply.Write("held");
                               reply.Flush();
                               release.Wait(request.ctx);
                             }),
                       {.max_connections = 3});
  Context().Sleep(1ms);  // Starts the timer's thread.
  // Counted once the server has every thread of its own: one connection has come and gone.
  size_t with_one = 0;
  {
    auto first = server.Dial();
    EXPECT_THAT(ask(first), StartsWith("HTTP/1.1 200"));
    with_one = test::ThreadCount();
  }
  ASSERT_TRUE(test::Eventually([&] { return test::ThreadCount() < with_one; }));
  const size_t threads = test::ThreadCount(), descriptors = test::DescriptorCount();
  {
    std::vector<net::Socket> idle;
    for (int i = 0; i < 4; ++i) {
      idle.push_back(server.Dial());
      EXPECT_THAT(ask(idle.back()), StartsWith("HTTP/1.1 200"));
      server.SeenWaiting(std::min(i + 1, 3));
    }
    EXPECT_TRUE(hungUp(idle[0])) << "the fourth took the place of the first";
    server.SeenGone();

    const Client client({.dial_timeout = 0s});
    std::vector<Response> working;
    for (int i = 1; i < 4; ++i) {
      working.push_back(Must(client.Get({}, server.url("/hold"))));
      EXPECT_TRUE(hungUp(idle[i])) << i;
      server.SeenGone();
    }
    auto refused = server.Dial();
    Must(refused.Write({}, "GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
    std::string answer(512, '\0');
    answer.resize(Must(refused.Read(Context().WithTimeout(5s), answer)));
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 503"));

    release.Fire();
    for (Response& held : working) EXPECT_OK(held.body.ReadAll());
    server.SeenWaiting(3);
    auto again = server.Dial();
    EXPECT_THAT(ask(again), StartsWith("HTTP/1.1 200"));
  }
  EXPECT_TRUE(test::Eventually([&] {
    return test::ThreadCount() <= threads && test::DescriptorCount() <= descriptors;
  })) << test::ThreadCount()
      << " threads, " << test::DescriptorCount() << " descriptors, of " << threads << " and "
      << descriptors;
}

// A newcomer of the one peer there, dialled as soon as the answer came on its other connection, is
// kept a moment while that one is being answered, and takes its place once it waits for its next
// request: it is not refused as if every place of its peer were at work.
TEST(Server, MakesRoomWithAConnectionAnsweredAMomentAgo) {
  const Bounded server(okBut([](const Request&) { return false; }, {}), {.max_connections = 1});
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    auto answered = server.Dial();
    ASSERT_THAT(ask(answered), StartsWith("HTTP/1.1 200"));
    auto newcomer = server.Dial();
    ASSERT_THAT(ask(newcomer), StartsWith("HTTP/1.1 200"));
    EXPECT_TRUE(hungUp(answered)) << "the newcomer took its place";
    server.SeenGone();
  }
}

// A request pipelined behind one just answered begins on the same thread, and the connection is at
// work from then on: a newcomer of its peer that finds no place is refused at once, not kept a
// moment as if that connection were about to wait.
TEST(Server, RefusesAtOnceBesideARequestPipelinedAfterAnAnswer) {
  const Signal started, release;
  const Bounded server(okBut([](const Request& request) { return request.path == "/work"; },
                             [&](Request& request, ResponseWriter& reply) {
                               started.Fire();
                               (void)release.Wait(request.ctx);
                               reply.Write("done");
                             }),
                       {.max_connections = 1});
  auto pipelined = server.Dial();
  Must(pipelined.Write({},
                       "GET / HTTP/1.1\r\nHost: a\r\n\r\nGET /work HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(started.WaitFor(5s));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    auto newcomer = server.Dial();
    Must(newcomer.Write({}, "GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
    // Kept at the door, it would be counted there until its patience ran out.
    bool kept = false;
    std::string answer;
    for (char buffer[512];;) {
      kept = kept || server.Newcomers() > 0;
      const auto read = newcomer.Read(Context().WithTimeout(1ms), buffer);
      if (read && *read == 0) break;
      if (read) answer.append(buffer, *read);
      if (!read && !read.error().Is(net::kErrTimeout)) break;
    }
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 503"));
    EXPECT_FALSE(kept) << "kept waiting for an answer that had gone before the pipelined request";
  }
  release.Fire();
  std::string both;
  for (char buffer[512]; !both.ends_with("done");) {
    const auto read = pipelined.Read(Context().WithTimeout(5s), buffer);
    if (!read || *read == 0) break;
    both.append(buffer, *read);
  }
  EXPECT_THAT(both, ::testing::EndsWith("\r\n\r\ndone"));
}

TEST(Server, TakesNoClientForOneThatWaitsIdleBeforeItHasSpoken) {
  const Bounded server(okBut([](const Request&) { return false; }, {}), {.max_connections = 1});
  {
    auto first = server.Dial();  // Answered once the server is at its door.
    EXPECT_THAT(ask(first), StartsWith("HTTP/1.1 200"));
  }
  auto slow = server.Dial();
  Context().Sleep(50ms);  // Long enough for a connection at the door to have been looked at.
  auto quick = server.Dial();
  EXPECT_THAT(ask(quick), StartsWith("HTTP/1.1 200"));
  server.SeenWaiting(1);
  // Its request comes after the other's, and may now take the place that the other waits in.
  std::string answer(512, '\0');
  const bool sent = slow.Write({}, "GET / HTTP/1.1\r\nHost: a\r\n\r\n").has_value();
  const auto read = slow.Read(Context().WithTimeout(5s), answer);
  answer.resize(read.value_or(0));
  EXPECT_TRUE(sent && read) << "the silent one was closed before it spoke";
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 200"));
}

// Whether the server ends the connection within `patience`, whatever it sent before.
bool closedWithin(net::Socket& socket, Duration patience = 5s) {
  const Context ctx = Context().WithTimeout(patience);
  for (char buffer[1 << 16];;) {
    const auto read = socket.Read(ctx, buffer);
    if (!read) return !read.error().Is(net::kErrTimeout);
    if (*read == 0) return true;
  }
}

TEST(Server, MakesRoomWithWhoeverWaitedLongestOnItsClient) {
  const Signal started, release;
  // Built whole, the reply is the door's to send: its one thread, which takes the newcomers too,
  // never finds it between a write that had room and the next that has none. A handler's writer
  // may be found so, for as long as its thread is kept from running, when the kernel takes a
  // little more of a reply that its client does not read.
  const std::string bulk(8 << 20, 'x');
  const Bounded server(
      [&](Request& request, ResponseWriter& reply) {
        if (request.path == "/work") {
          started.Fire();
          release.Wait(request.ctx);
          reply.Write("done");
          return;
        }
        if (request.path == "/bulk") return reply.Send(200, "text/plain", bulk);
        if (request.method == "POST") return echo(request, reply);
        reply.Write("ok");
      },
      {.max_connections = 5});
  const Client client({.dial_timeout = 0s});
  std::optional<Result<Response>> worked;
  TaskGroup working;
  working.Go([&](const Context&) { worked = client.Get({}, server.url("/work")); });
  ASSERT_TRUE(started.WaitFor(5s));

  // Each kind of hold, from the one that began to wait first, those idle before their next request
  // ahead of those that wait in the midst of one. Each is seen waiting before the next comes,
  // however slow a busy machine is to run its thread.
  auto head = server.Dial();
  Must(head.Write({}, "GET / HTTP/1.1\r\nHo"));
  server.SeenWaiting(1);
  auto idle = server.Dial();
  EXPECT_THAT(ask(idle), StartsWith("HTTP/1.1 200"));
  server.SeenWaiting(2);
  auto body = server.Dial();
  Must(body.Write({}, "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 9\r\n\r\nabc"));
  server.SeenWaiting(3);  // Its handler waits for the rest.
  auto unread = server.Dial();
  Must(unread.Write({}, "GET /bulk HTTP/1.1\r\nHost: a\r\n\r\n"));
  server.SeenWaiting(4);  // Its reply fills what the sockets hold.

  // The newcomers stay at work, so that none of them waits before the holds that are left.
  std::vector<net::Socket> newcomers;
  size_t left = 4;
  for (net::Socket* held : {&head, &idle, &body, &unread}) {
    // A newcomer of the one peer there takes only a place that waits, and is otherwise refused.
    server.SeenWaiting(left--);
    newcomers.push_back(server.Dial());
    Must(newcomers.back().Write({}, "GET /work HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
    EXPECT_TRUE(closedWithin(*held)) << "the newcomer took its place";
    server.SeenGone();
  }
  release.Fire();
  working.Wait();
  ASSERT_TRUE(worked && *worked) << "a handler at work keeps its place";
  EXPECT_EQ(Must((*worked)->body.ReadAll()), "done");
  for (net::Socket& newcomer : newcomers) EXPECT_THAT(readToEnd(newcomer), EndsWith("done"));
}

// A body on its way works for its connection, whether the door or its handler reads it, and so
// does a reply whose rest the door sends: only their pauses are waits. Of the peer that gives a
// place, one that waits for its next request goes before them, whichever began to wait first.
TEST(Server, MakesRoomWithAnIdleConnectionBeforeABodyOrAReplyOnItsWay) {
  enum class InFlow { kBodyReadByTheDoor, kBodyReadByItsHandler, kReplySentByTheDoor };
  const std::string bulk(8 << 20, 'x');
  for (const InFlow in_flow :
       {InFlow::kBodyReadByTheDoor, InFlow::kBodyReadByItsHandler, InFlow::kReplySentByTheDoor}) {
    SCOPED_TRACE(static_cast<int>(in_flow));
    const ServerOptions options{.max_connections = 4};
    const Bounded server(
        [&](Request& request, ResponseWriter& reply) {
          if (request.path == "/bulk") return reply.Send(200, "text/plain", bulk);
          const auto body = request.body.ReadAll();
          reply.Write(request.method != "POST" ? "ok"
                      : body                   ? std::to_string(body->size())
                                               : body.error().message());
        },
        in_flow == InFlow::kBodyReadByTheDoor ? readingAhead(options, 1 << 20) : options);
    auto flowing = server.Dial();
    if (in_flow == InFlow::kReplySentByTheDoor) {
      // Its handler has returned, and its client has yet to read.
      Must(flowing.Write({}, "GET /bulk HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
    } else {
      Must(flowing.Write({},
                         "POST /up HTTP/1.1\r\nHost: a\r\nConnection: close\r\n"
                         "Content-Length: 30720\r\n\r\n" +
                             std::string(10 << 10, 'x')));
    }
    server.SeenWaiting(1);  // It pauses.
    auto idle = server.Dial();
    EXPECT_THAT(ask(idle), StartsWith("HTTP/1.1 200"));
    std::vector<net::Socket> others;
    for (const std::string_view from : {"127.0.0.2", "127.0.0.3"}) {
      others.push_back(server.Dial(from));
      EXPECT_THAT(ask(others.back()), StartsWith("HTTP/1.1 200"));
    }
    server.SeenWaiting(4);

    auto newcomer = server.Dial("127.0.0.4");
    EXPECT_THAT(ask(newcomer), StartsWith("HTTP/1.1 200"));
    EXPECT_TRUE(hungUp(idle)) << "the idle one of the peer that holds the most gave its place";
    if (in_flow == InFlow::kReplySentByTheDoor) {
      EXPECT_THAT(readToEnd(flowing), EndsWith("\r\n\r\n" + bulk)) << "the reply was cut";
    } else {
      Must(flowing.Write({}, std::string(20 << 10, 'x')));
      EXPECT_THAT(readToEnd(flowing), EndsWith("\r\n30720"));
    }
  }
}

// A reply that its client takes, however slowly, is on its way, though the kernel may let its
// writer write again only once much of what waits has gone, seconds later: beside it, a body of the
// same peer that pauses gives its place, though it began to wait after the reply last found no
// room.
TEST(Server, MakesRoomWithAPausedBodyBeforeAReplyReadSlowlyButSteadily) {
  enum class Writer { kTheDoor, kItsHandler };
  // Long enough to be read slowly for as long as the body takes to be seen to pause, and within
  // the memory budget.
  const std::string bulk(12 << 20, 'x');
  for (const Writer writer : {Writer::kTheDoor, Writer::kItsHandler}) {
    SCOPED_TRACE(static_cast<int>(writer));
    const Signal body_begun;
    const Bounded server(
        [&](Request& request, ResponseWriter& reply) {
          if (request.path == "/bulk" && writer == Writer::kTheDoor) {
            return reply.Send(200, "text/plain", bulk);
          }
          if (request.path == "/bulk") {
            reply.headers().Set("Content-Length", std::to_string(bulk.size()));
            for (size_t at = 0; at < bulk.size(); at += 64 << 10) {
              if (!reply.Write(std::string_view(bulk).substr(at, 64 << 10))) return;
            }
            return;
          }
          if (request.method != "POST") {
            reply.Write("ok");
            return;
          }
          char first[3];
          (void)request.body.Read(first);
          body_begun.Fire();
          const auto rest = request.body.ReadAll();
          reply.Write(rest ? "whole" : rest.error().message());
        },
        {.max_connections = 4});
    auto flowing = server.Dial();
    const int small = 16 << 10;
    ASSERT_EQ(setsockopt(flowing.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    Must(flowing.Write({}, "GET /bulk HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
    // Its client takes a little at a time, steadily, until the newcomer has been served, and then
    // the rest at once.
    std::atomic<size_t> got = 0;
    std::atomic<bool> hurry = false;
    std::string reply;
    TaskGroup reading;
    reading.Go([&](const Context&) {
      for (char piece[16 << 10];;) {
        const auto read = flowing.Read(Context().WithTimeout(10s), piece);
        if (!read || *read == 0) return;
        reply.append(piece, *read);
        got += *read;
        if (!hurry) Context().Sleep(10ms);
      }
    });
    ASSERT_TRUE(test::Eventually([&] { return got >= (512u << 10); }));

    auto body = server.Dial();
    Must(body.Write({}, "POST /up HTTP/1.1\r\nHost: a\r\nContent-Length: 9\r\n\r\nabc"));
    ASSERT_TRUE(body_begun.WaitFor(5s));
    server.SeenWaiting(1);  // It pauses, and it alone waits.
    std::vector<net::Socket> others;
    for (const std::string_view from : {"127.0.0.2", "127.0.0.3"}) {
      others.push_back(server.Dial(from));
      EXPECT_THAT(ask(others.back()), StartsWith("HTTP/1.1 200"));
    }
    auto newcomer = server.Dial("127.0.0.4");
    EXPECT_THAT(ask(newcomer), StartsWith("HTTP/1.1 200"));
    EXPECT_TRUE(closedWithin(body)) << "the paused body of the peer that holds the most went";
    hurry = true;
    reading.Wait();
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + bulk)) << "the reply was cut after " << got;
  }
}

// A body sent in pieces is in flow between them, whether the door or its handler reads it: beside
// it, the older request of the same peer, at work, is the one that gives its place to another
// peer's newcomer, and the body comes whole.
// A body that came with its head and then stopped has shown no flow to keep: whether the door or
// its handler reads it, it waits on its client at once, not only after the grace that a body in
// pieces has between them.
TEST(Server, ABodyThatCameWithItsHeadAndStoppedWaitsAtOnce) {
  enum class Reader { kTheDoor, kItsHandler };
  for (const Reader reader : {Reader::kTheDoor, Reader::kItsHandler}) {
    SCOPED_TRACE(static_cast<int>(reader));
    const ServerOptions options{.max_connections = 4};
    const Bounded server(echo,
                         reader == Reader::kTheDoor ? readingAhead(options, 1 << 20) : options);
    auto paused = server.Dial();
    const Instant sent = SystemClock().Monotonic();
    Must(paused.Write(
        {}, "POST /echo HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Length: 9\r\n\r\nabc"));
    server.SeenWaiting(1);
    EXPECT_LT(SystemClock().Monotonic() - sent, wire::kFlowGrace) << "held in flow for the grace";
    Must(paused.Write({}, "defghi"));
    EXPECT_THAT(readToEnd(paused), ::testing::EndsWith("[abcdefghi]"));
  }
}

TEST(Server, ABodySentInPiecesKeepsItsPlaceBetweenThemWhileAnOlderRequestOfItsPeerGives) {
  enum class Reader { kTheDoor, kItsHandler };
  for (const Reader reader : {Reader::kTheDoor, Reader::kItsHandler}) {
    SCOPED_TRACE(static_cast<int>(reader));
    const Signal started;
    const ServerOptions options{.max_connections = 4};
    const Bounded server(
        [&](Request& request, ResponseWriter& reply) {
          if (request.path == "/work") {
            started.Fire();
            request.ctx.Wait();
            return;
          }
          if (request.method != "POST") {
            reply.Write("ok");
            return;
          }
          const auto body = request.body.ReadAll();
          reply.Write(body ? std::to_string(body->size()) : body.error().message());
        },
        reader == Reader::kTheDoor ? readingAhead(options, 1 << 20) : options);
    auto work = server.Dial();
    Must(work.Write({}, "GET /work HTTP/1.1\r\nHost: a\r\n\r\n"));
    ASSERT_TRUE(started.WaitFor(5s));

    constexpr int kPieces = 30;
    const std::string piece(1 << 10, 'x');
    auto body = server.Dial();
    Must(body.Write({}, fmt::format("POST /up HTTP/1.1\r\nHost: a\r\nConnection: close\r\n"
                                    "Content-Length: {}\r\n\r\n",
                                    kPieces * piece.size())));
    std::atomic<int> sent = 0;
    TaskGroup sending;
    sending.Go([&](const Context&) {
      for (; sent < kPieces && Context().Sleep(100ms); ++sent) {
        if (!body.Write({}, piece)) return;
      }
    });
    // Other peers hold a place each, with a head on its way.
    std::vector<net::Socket> heads;
    for (const std::string_view from : {"127.0.0.2", "127.0.0.3"}) {
      heads.push_back(server.Dial(from));
      Must(heads.back().Write({}, "GET / HTTP/1.1\r\nHo"));
    }
    server.SeenWaiting(2);
    ASSERT_TRUE(test::Eventually([&] { return sent >= 5; }));

    auto newcomer = server.Dial("127.0.0.4");
    EXPECT_THAT(ask(newcomer), StartsWith("HTTP/1.1 200"));
    EXPECT_THAT(test::ReadHead(work, 5s), StartsWith("HTTP/1.1 503"))
        << "the older request at work gave its place";
    sending.Wait();
    EXPECT_EQ(sent, kPieces) << "the body was cut";
    EXPECT_THAT(readToEnd(body), EndsWith(fmt::format("\r\n{}", kPieces * piece.size())));
  }
}

// A reply read in small pieces through a small receive buffer is taken in the steps of its
// client's kernel, which may be over half a second apart: it is in flow all along, so that a
// newcomer of its own peer, which holds every place, finds none of its own that waits, and is
// refused, and the download comes whole.
TEST(Server, AReplyReadInSmallPiecesKeepsItsPlaceFromItsOwnPeersNewcomers) {
  enum class Writer { kTheDoor, kItsHandler };
  // More than the socket's send buffer may grow to take in, so that the reply is still being
  // sent while its client reads.
  const std::string bulk(8 << 20, 'x');
  for (const Writer writer : {Writer::kTheDoor, Writer::kItsHandler}) {
    SCOPED_TRACE(static_cast<int>(writer));
    std::atomic<int> working = 0;
    const Bounded server(
        [&](Request& request, ResponseWriter& reply) {
          if (request.path == "/work") {
            ++working;
            request.ctx.Wait();
            return;
          }
          if (request.path != "/bulk") {
            reply.Write("ok");
            return;
          }
          if (writer == Writer::kTheDoor) return reply.Send(200, "text/plain", bulk);
          reply.headers().Set("Content-Length", std::to_string(bulk.size()));
          for (size_t at = 0; at < bulk.size(); at += 64 << 10) {
            if (!reply.Write(std::string_view(bulk).substr(at, 64 << 10))) return;
          }
        },
        {.memory_budget = 32 << 20, .max_connections = 4});
    std::vector<net::Socket> at_work;
    for (int i = 0; i < 3; ++i) {
      at_work.push_back(server.Dial());
      Must(at_work.back().Write({}, "GET /work HTTP/1.1\r\nHost: a\r\n\r\n"));
    }
    ASSERT_TRUE(test::Eventually([&] { return working == 3; }));

    auto download = server.DialWithBuffer(4 << 10);
    Must(download.Write({}, "GET /bulk HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
    // 1 KiB every tenth of a second, until its peer's newcomers have been answered; then the rest
    // at once.
    std::atomic<size_t> got = 0;
    std::atomic<bool> hurry = false;
    std::string reply;
    TaskGroup reading;
    reading.Go([&](const Context&) {
      for (char piece[1 << 10];;) {
        const auto read = download.Read(Context().WithTimeout(10s), piece);
        if (!read || *read == 0) return;
        reply.append(piece, *read);
        got += *read;
        if (!hurry) Context().Sleep(100ms);
      }
    });
    ASSERT_TRUE(test::Eventually([&] { return got >= (8u << 10); }));

    // Its peer asks again and again, a few times a second.
    for (int i = 0; i < 10; ++i) {
      auto newcomer = server.Dial();
      EXPECT_THAT(askFor(newcomer, "/"), StartsWith("HTTP/1.1 503")) << i;
      Context().Sleep(300ms);
    }
    hurry = true;
    reading.Wait();
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + bulk)) << "the download was cut after " << got;
  }
}

// Answers "ok" at once, but for posts: those read their body and then hold their thread until
// `release`, long after their client was closed.
Handler readsPostsThenHolds(const Signal& release) {
  return okBut([](const Request& request) { return request.method == "POST"; },
               [&release](Request& request, ResponseWriter&) {
                 (void)request.body.ReadAll();
                 release.Wait();
               });
}

TEST(Server, LetsOnlyAFewClosedToMakeRoomWindUpAtOnce) {
  const Signal release;
  std::atomic<int> posts = 0;
  const Bounded server(okBut([](const Request& request) { return request.method == "POST"; },
                             [&](Request& request, ResponseWriter&) {
                               ++posts;
                               (void)request.body.ReadAll();
                               release.Wait();
                             }),
                       {.max_connections = 4});
  std::vector<net::Socket> bodies;
  for (int i = 0; i < 4; ++i) {
    bodies.push_back(server.Dial());
    Must(bodies.back().Write({}, "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 9\r\n\r\nabc"));
  }
  server.SeenWaiting(4);  // Their handlers wait for the rest.
  auto first = server.Dial();
  EXPECT_THAT(ask(first), StartsWith("HTTP/1.1 200"));
  // The door closes a connection that it holds at once, whoever winds up: once the first is back
  // at the door, beside the bodies that are left.
  server.SeenWaiting(4);
  auto idle = server.Dial();
  EXPECT_THAT(ask(idle), StartsWith("HTTP/1.1 200"));
  EXPECT_TRUE(closedWithin(first));
  // Then every place is a handler's again, and the one closed for the first has not gone yet.
  Must(idle.Write({}, "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 9\r\n\r\nabc"));
  ASSERT_TRUE(test::Eventually([&] { return posts == 5; }));
  auto second = server.Dial();
  EXPECT_THAT(ask(second), StartsWith("HTTP/1.1 503")) << "the first one closed has not gone yet";
  release.Fire();
  server.SeenGone();
  auto third = server.Dial();
  EXPECT_THAT(ask(third), StartsWith("HTTP/1.1 200"));
}

// Beside a full wind-up, a peer that holds nothing still takes a place that the door holds, of
// whichever peer: the wind-up limits who may go, never whether it gets in.
TEST(Server, GivesAPeerThatHoldsNothingAPlaceThatTheDoorHoldsBesideAFullWindUp) {
  const Signal release;
  std::atomic<int> deaf = 0;
  const Bounded server(okBut([](const Request& request) { return request.path == "/deaf"; },
                             [&](Request&, ResponseWriter&) {
                               ++deaf;
                               release.Wait();
                             }),
                       {.max_connections = 4});
  std::vector<net::Socket> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(server.Dial());
    Must(held.back().Write({}, "GET /deaf HTTP/1.1\r\nHost: a\r\n\r\n"));
    ASSERT_TRUE(test::Eventually([&] { return deaf == i + 1; }));
  }
  // Another peer takes a place of the first, which winds up with its deaf handler, and then
  // holds its own at the door with a head on its way.
  auto slow = server.Dial("127.0.0.2");
  Must(slow.Write({}, "GET / HTTP/1.1\r\nHo"));
  server.SeenWaiting(1);
  ASSERT_TRUE(test::Eventually([&] { return server.WindingUp() == 1; }));

  auto newcomer = server.Dial("127.0.0.3");
  EXPECT_THAT(ask(newcomer), StartsWith("HTTP/1.1 200"));
  EXPECT_TRUE(hungUp(slow)) << "the head on its way gave its place";
  release.Fire();
}

TEST(Server, GivesStreamsHalfTheBoundAndKeepsThemOutOfTheChoice) {
  const Bounded server(okBut([](const Request& request) { return request.path == "/stream"; },
                             [](Request& request, ResponseWriter& reply) {
                               EventWriter(reply).Send("ping", "connected");
                               request.ctx.Wait();
                             }),
                       {.max_connections = 4});
  const Client client({.dial_timeout = 0s});
  std::vector<Response> streams;
  for (int i = 0; i < 2; ++i) {
    streams.push_back(Must(client.Get({}, server.url("/stream"))));
    EXPECT_EQ(streams.back().status, 200);
  }
  auto refused = Must(client.Get({}, server.url("/stream")));
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(Must(refused.body.ReadAll()), "Too many event streams\n");

  // Ordinary requests find room, however many come and stay.
  std::vector<net::Socket> idle;
  for (int i = 0; i < 6; ++i) {
    idle.push_back(server.Dial());
    EXPECT_THAT(ask(idle.back()), StartsWith("HTTP/1.1 200")) << i;
    server.SeenWaiting(1);
    server.SeenGone();
  }
  for (Response& stream : streams) {
    std::string seen(64, '\0');
    seen.resize(Must(stream.body.Read(seen)));
    EXPECT_EQ(seen, "event: ping\ndata: connected\n\n");
  }

  // A stream that ends gives its share back.
  streams.pop_back();
  EXPECT_TRUE(test::Eventually([&] {
    auto again = client.Get({}, server.url("/stream"));
    return again && again->status == 200;
  }));
}

// Waits until the server is at work on `count` requests: on every connection dialled so far, so
// that which is the oldest is certain, whichever of the server's threads accepts the next.
void inTurn(const std::atomic<int>& at_work, int count) {
  ASSERT_TRUE(test::Eventually([&] { return at_work == count; })) << at_work << " of " << count;
}

TEST(Server, SharesTheBoundAmongPeersEvenWhenAllAreAtWork) {
  std::atomic<int> at_work = 0, left = 0;
  const Bounded server(okBut([](const Request& request) { return request.path == "/work"; },
                             [&](Request& request, ResponseWriter& reply) {
                               ++at_work;
                               request.ctx.Wait();
                               ++left;
                               reply.Write("worked");
                             }),
                       {.max_connections = 4, .refusal_headers = {{"Refused-By", "door"}}});
  // One peer holds every place with work, and pipelines more behind it.
  std::vector<net::Socket> busy;
  for (int i = 0; i < 4; ++i) {
    busy.push_back(server.Dial("127.0.0.1"));
    Must(busy.back().Write({}, std::string("GET /work HTTP/1.1\r\nHost: a\r\n\r\n") +
                                   "GET /work HTTP/1.1\r\nHost: a\r\n\r\n"));
    inTurn(at_work, i + 1);
  }

  auto own = server.Dial("127.0.0.1");
  const std::string refused = askFor(own, "/");
  EXPECT_THAT(refused, StartsWith("HTTP/1.1 503"));
  EXPECT_THAT(refused, HasSubstr("\r\nRefused-By: door\r\n"));
  EXPECT_FALSE(hungUp(busy[0], 100ms)) << "its own newcomer takes none of its places";

  // Each other peer takes the oldest place of the one that holds the most.
  std::vector<net::Socket> others;
  for (const char* from : {"127.0.0.3", "127.0.0.4"}) {
    others.push_back(server.Dial(from));
    EXPECT_THAT(askFor(others.back(), "/"), StartsWith("HTTP/1.1 200")) << from;
    server.SeenGone();
  }
  EXPECT_TRUE(closedWithin(busy[0]));
  EXPECT_TRUE(closedWithin(busy[1]));
  EXPECT_TRUE(test::Eventually([&] { return left == 2; })) << "their handlers saw them leave";
  server.SeenGone();

  // A peer that holds fewer still finds room when the rest wait: the longest waiting of the peer
  // that holds the most goes first, whoever else waits longer.
  auto third = server.Dial("127.0.0.3");
  EXPECT_THAT(askFor(third, "/"), StartsWith("HTTP/1.1 200"));
  EXPECT_TRUE(closedWithin(busy[2]));
  EXPECT_FALSE(closedWithin(others[0], 100ms)) << "127.0.0.3 held no more than the others";
}

TEST(Server, AHandlerThatGivesUpWhenItsPlaceIsNeededIsAnsweredWhy) {
  // How a handler ends once its request has: with an error of its own making, with nothing, or
  // with its work done after all, which is its client's.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/fail",
       "503 Service Unavailable\r\n.*\r\n\r\nServer busy: the connection's place is "
       "needed by another client\n$"},
      {"/quiet",
       "503 Service Unavailable\r\n.*\r\n\r\nServer busy: the connection's place is "
       "needed by another client\n$"},
      {"/done", "200 OK\r\n.*\r\n\r\nworked$"},
  };
  for (const auto& [path, answer] : cases) {
    std::atomic<int> at_work = 0;
    const Bounded server(okBut([](const Request& request) { return request.path != "/"; },
                               [&](Request& request, ResponseWriter& reply) {
                                 ++at_work;
                                 request.ctx.Wait();
                                 if (request.path == "/fail") reply.Error(500, "cut short");
                                 if (request.path == "/done") reply.Write("worked");
                               }),
                         {.max_connections = 2});
    std::vector<net::Socket> busy;
    for (int i = 0; i < 2; ++i) {
      busy.push_back(server.Dial("127.0.0.1"));
      Must(busy.back().Write({}, fmt::format("GET {} HTTP/1.1\r\nHost: a\r\n\r\n", path)));
      inTurn(at_work, i + 1);
    }
    auto other = server.Dial("127.0.0.3");
    EXPECT_THAT(askFor(other, "/"), StartsWith("HTTP/1.1 200")) << path;
    EXPECT_THAT(readToEnd(busy[0]), ::testing::MatchesRegex("^HTTP/1.1 " + std::string(answer)))
        << path;
  }
}

TEST(Server, AHandlerThatGivesUpWhenTheServerStopsIsAnsweredWhyAndOneThatWritesOnIsCut) {
  std::atomic<int> at_work = 0;
  Bounded server(
      [&](Request& request, ResponseWriter& reply) {
        ++at_work;
        if (request.path == "/flood") {
          // Takes no notice of its request's end.
          const std::string piece(64 << 10, 'x');
          while (reply.Write(piece)) continue;
          return;
        }
        request.ctx.Wait();
        reply.Error(500, "cut short");
      },
      {});
  auto gives_up = server.Dial(), writes_on = server.Dial();
  Must(gives_up.Write({}, "GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  inTurn(at_work, 1);
  // Its client takes none of it.
  Must(writes_on.Write({}, "GET /flood HTTP/1.1\r\nHost: a\r\n\r\n"));
  inTurn(at_work, 2);
  std::atomic<bool> stopped = false;
  TaskGroup stopping;
  stopping.Go([&](const Context&) {
    server.Stop();
    stopped = true;
  });
  EXPECT_THAT(readToEnd(gives_up),
              ::testing::MatchesRegex("^HTTP/1.1 503 Service Unavailable\r\n.*\r\nConnection: "
                                      "close\r\n.*\r\n\r\nServer stopping\n$"));
  EXPECT_TRUE(test::Eventually([&] { return stopped.load(); }, 5s));
}

// What a client hears until the server closes its connection, however it closes it.
std::string heardUntilClosed(net::Socket& socket) {
  std::string heard;
  char buffer[4096];
  while (true) {
    const auto read = socket.Read({}, buffer);
    if (!read || *read == 0) return heard;
    heard.append(buffer, *read);
  }
}

// A server that is stopped while its door is busy, and counts what it does for requests once it
// has been told to stop: handlers begun, and bodies whose share its handler takes the door asked
// for, the first thing it does for a request whose head has come and whose body it reads. The door
// is kept busy on its own thread by each request for /busy in turn, until Release() or the stop; a
// request for /work is at work until its context ends, or Finish(); one for /deaf takes no notice
// of its request's end, nor one for /stream, an event stream: each returns only once the server has
// been told to stop.
class StoppedWhileBusy {
 public:
  // Serves at once, unless told to wait for Serve(), as one whose queue fills before it comes to
  // its door.
  explicit StoppedWhileBusy(ServerOptions options = {}, bool serves = true) {
    options.gauges = &gauges_;
    options.body_in_memory = [this](const Request& request) -> size_t {
      if (stopped_) ++asked_late_;
      if (request.path == "/busy") {
        const size_t which = busy_.fetch_add(1);
        if (which < std::size(door_busy_)) {
          door_busy_[which].Fire();
          released_[which].Wait();
        }
      }
      return 64 << 10;
    };
    const Handler handler = [this](Request& request, ResponseWriter& reply) {
      if (stopped_) ++begun_late_;
      if (request.path == "/work") {
        at_work_.Fire();
        (void)finish_.Wait(request.ctx);
      }
      if (request.path == "/stream") {
        EventWriter(reply).Send("ping", "connected");
        told_to_stop_.Wait();
        return;
      }
      if (request.path == "/deaf") told_to_stop_.Wait();
      reply.Write("ok");
    };
    serve_ = [this, handler, options] {
      tasks_.Go([this, handler, options](const Context&) {
        EXPECT_OK(http::Serve(serving_, *listener_, handler, options));
      });
    };
    if (serves) Serve();
  }
  void Serve() { serve_(); }
  ~StoppedWhileBusy() { Stop(); }

  net::Socket Dial(std::string_view from = "127.0.0.1") const {
    return Must(net::DialTcp({}, listener_->Address(), {.source = net::Ip::Parse(from)}));
  }
  // Asks for /busy on `socket`, and waits until the door is busy with it: the `which`th since the
  // start, from 0.
  void BusyDoor(net::Socket& socket, size_t which) {
    Must(socket.Write({}, "POST /busy HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\n{}"));
    AwaitBusy(which);
  }
  void AwaitBusy(size_t which) { ASSERT_TRUE(door_busy_[which].WaitFor(10s)); }
  void Release(size_t which) { released_[which].Fire(); }
  void AwaitWork() { ASSERT_TRUE(at_work_.WaitFor(10s)); }
  void Finish() { finish_.Fire(); }
  void SeenWaiting(size_t count) const {
    ASSERT_TRUE(test::Eventually([&] { return gauges_.waiting >= count; }));
  }
  void SeenPlaces(size_t count) const {
    ASSERT_TRUE(test::Eventually([&] { return gauges_.places == count; }))
        << gauges_.places << " of " << count;
  }
  const DoorGauges& gauges() const { return gauges_; }

  // Stops the server while its door may still be busy, and waits until it has stopped.
  void Stop() {
    stopped_ = true;
    serving_.Cancel();
    told_to_stop_.Fire();
    for (const Signal& released : released_) released.Fire();
    tasks_.Wait();
  }
  // Those that the door never took are let go with the listener.
  void CloseListener() { listener_.reset(); }

  int begun_late() const { return begun_late_; }
  int asked_late() const { return asked_late_; }

 private:
  const CancelContext serving_ = Context().WithCancel();
  std::optional<net::Listener> listener_ = Must(net::Listener::Tcp("127.0.0.1:0"));
  DoorGauges gauges_;
  std::atomic<bool> stopped_ = false;
  std::atomic<int> begun_late_ = 0, asked_late_ = 0;
  std::atomic<size_t> busy_ = 0;
  const std::array<Signal, 2> door_busy_, released_;
  const Signal at_work_, finish_, told_to_stop_;
  std::function<void()> serve_;
  TaskGroup tasks_;
};

constexpr std::string_view kSmallPost = "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\n{}";

// The stop comes while the door is busy with a request whose head and body have come, as it takes
// newcomers from its queue, and others wait behind it, whole, in the listener's queue and
// pipelined, most of them from clients that reset once they had sent them: none of them is begun,
// nor is its body read, once the server has stopped, and a client that waits for its answer hears
// none, since nothing of its requests was done.
TEST(Server, BeginsNoRequestOnceItStops) {
  StoppedWhileBusy server;
  std::optional<net::Socket> at_door = server.Dial();
  server.BusyDoor(*at_door, 0);
  reset(at_door);
  std::vector<std::optional<net::Socket>> waiting;
  for (int i = 0; i < 8; ++i) {
    std::optional<net::Socket> client = server.Dial();
    Must(client->Write({}, fmt::format("{0}{0}GET / HTTP/1.1\r\nHost: a\r\n\r\n", kSmallPost)));
    if (i % 4 == 0) {
      waiting.push_back(std::move(client));
    } else {
      reset(client);
    }
  }
  server.Stop();
  EXPECT_EQ(server.begun_late(), 0);
  EXPECT_EQ(server.asked_late(), 0);
  server.CloseListener();
  for (std::optional<net::Socket>& client : waiting) EXPECT_EQ(heardUntilClosed(*client), "");
}

// A head that came broken while the door was busy when the stop came is not answered either: the
// door closes what it would have lent to a handler. Two connections that wait at the door send,
// while the door is busy, one a request for /busy and the other a broken head, so that the door
// finds both at its next look; the stop comes while it is busy with the first.
TEST(Server, AnswersNoBrokenHeadOnceItStops) {
  StoppedWhileBusy server;
  auto busy = server.Dial(), then = server.Dial(), broken = server.Dial();
  for (net::Socket* socket : {&busy, &then, &broken}) {
    EXPECT_THAT(askFor(*socket, "/"), StartsWith("HTTP/1.1 200"));
  }
  server.SeenWaiting(3);
  server.BusyDoor(busy, 0);
  Must(then.Write({}, "POST /busy HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\n{}"));
  Must(broken.Write({}, "\x16\x03\x01 nonsense\r\n\r\n"));
  server.Release(0);
  ASSERT_NO_FATAL_FAILURE(server.BusyDoor(then, 1));
  // The first is answered before the stop, on a thread of its own.
  EXPECT_THAT(test::ReadHead(busy), StartsWith("HTTP/1.1 200"));
  server.Stop();
  EXPECT_EQ(heardUntilClosed(broken), "");
}

// A request pipelined behind one at work, whose body the door reads, goes back to the door with
// its connection once the first is answered: when the door, busy, gets it back only after the stop,
// it neither reads that body nor begins the request.
TEST(Server, ReadsNoBodyOfARequestHandedBackOnceItStops) {
  StoppedWhileBusy server;
  auto pipelined = server.Dial(), busy = server.Dial();
  EXPECT_THAT(askFor(busy, "/"), StartsWith("HTTP/1.1 200"));
  server.SeenWaiting(1);
  Must(pipelined.Write({}, fmt::format("GET /work HTTP/1.1\r\nHost: a\r\n\r\n{}", kSmallPost)));
  server.AwaitWork();
  server.BusyDoor(busy, 0);
  server.Finish();
  EXPECT_THAT(test::ReadHead(pipelined), StartsWith("HTTP/1.1 200"));
  // Its thread hands the connection back a moment after the answer has gone. Should the stop come
  // first on a slow machine, the door hears of it before it has the connection back, and this
  // proves nothing rather than fails.
  Context().Sleep(50ms);
  server.Stop();
  EXPECT_EQ(server.asked_late(), 0);
  EXPECT_EQ(server.begun_late(), 0);
}

// A newcomer that waits at the door for a place is given none once the server has stopped, though
// one came free: the door, busy when the stop came, had yet to look at it. The place comes free as
// the door takes back a connection that closes, just before a request keeps it busy, so that it
// looks at the newcomer only after the stop. The newcomer waits since the peer that holds the most
// has its places at work, deaf to their requests' end, and one closed to make room winds up, as
// many as may at once.
TEST(Server, GivesAWaitingNewcomerNoPlaceOnceItStops) {
  StoppedWhileBusy server({.max_connections = 6});
  std::vector<net::Socket> held;
  held.reserve(5);
  const auto ask = [&](std::string_view from, std::string_view request) {
    held.push_back(server.Dial(from));
    Must(held.back().Write({}, request));
  };
  for (int i = 0; i < 3; ++i) {
    ask("127.0.0.2", "GET /deaf HTTP/1.1\r\nHost: a\r\n\r\n");
    server.SeenPlaces(held.size());
  }
  ask("127.0.0.2", "GET /work HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  server.AwaitWork();
  net::Socket& closing = held.back();
  auto busy = server.Dial(), then = server.Dial();
  for (net::Socket* socket : {&busy, &then}) {
    EXPECT_THAT(askFor(*socket, "/"), StartsWith("HTTP/1.1 200"));
  }
  server.SeenWaiting(2);
  // Of a peer that holds nothing, it takes the place of the oldest deaf one, which winds up.
  ask("127.0.0.3", "GET /deaf HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(test::Eventually([&] { return server.gauges().winding_up == 1; }));
  auto newcomer = server.Dial("127.0.0.3");
  Must(newcomer.Write({}, kSmallPost));
  ASSERT_TRUE(test::Eventually([&] { return server.gauges().newcomers == 1; }));

  server.BusyDoor(busy, 0);
  server.Finish();
  EXPECT_THAT(test::ReadHead(closing), StartsWith("HTTP/1.1 200"));
  // Its thread hands the connection back to be closed a moment after its answer has gone. Should
  // that come after the stop on a slow machine, this proves nothing rather than fails.
  Context().Sleep(50ms);
  Must(then.Write({}, "POST /busy HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\n{}"));
  server.Release(0);
  ASSERT_NO_FATAL_FAILURE(server.AwaitBusy(1));
  // The first is answered before the stop, on a thread of its own.
  EXPECT_THAT(test::ReadHead(busy), StartsWith("HTTP/1.1 200"));
  server.Stop();
  EXPECT_EQ(server.asked_late(), 0);
  EXPECT_EQ(server.begun_late(), 0);
}

// In a flood the takers help the door take its newcomers, and it welcomes those they hand on in
// turn: one handed on before the stop, and welcomed by a door that was busy when it came, is given
// no place, nor its body read. The door is kept busy by a request of a connection it holds while
// the takers hand on two newcomers, and then by the first of them as the stop comes.
TEST(Server, WelcomesNoNewcomerHandedOnOnceItStops) {
  StoppedWhileBusy server({.max_connections = 4}, /*serves=*/false);
  std::vector<net::Socket> dialled;
  const auto ask = [&](std::string_view from, std::string_view request) {
    dialled.push_back(server.Dial(from));
    Must(dialled.back().Write({}, request));
  };
  // In the queue before the door comes to it: a peer that holds the most with work, a connection
  // to keep the door busy with later, and more than a thousand of the first peer's newcomers, which
  // the door and the takers refuse at a look.
  for (int i = 0; i < 3; ++i) ask("127.0.0.2", "GET /deaf HTTP/1.1\r\nHost: a\r\n\r\n");
  auto busy = server.Dial();
  Must(busy.Write({}, "GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  for (int i = 0; i < 1200; ++i) ask("127.0.0.2", "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  server.Serve();
  EXPECT_THAT(test::ReadHead(busy), StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(test::ReadHead(dialled.back()), StartsWith("HTTP/1.1 503"));
  server.SeenWaiting(1);
  server.BusyDoor(busy, 0);
  auto first = server.Dial("127.0.0.3"), second = server.Dial("127.0.0.4");
  Must(first.Write({}, "POST /busy HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\n{}"));
  Must(second.Write({}, kSmallPost));
  // The takers hand both on in a moment. Should they be slower than that on a slow machine, or
  // have left, the door takes them after the stop, and this proves nothing rather than fails.
  Context().Sleep(50ms);
  server.Release(0);
  ASSERT_NO_FATAL_FAILURE(server.AwaitBusy(1));
  EXPECT_THAT(test::ReadHead(busy), StartsWith("HTTP/1.1 200"));
  server.Stop();
  EXPECT_EQ(server.asked_late(), 0);
}

// A request that the door lent before the stop, and that waited for a thread of the pool until
// after it, is not begun. Every thread of the pool is held here by the handlers of event streams,
// each closed to make room for the next one of another peer but taking no notice of it, so that the
// request waits for one of them to return, which they do only once the server has been told to
// stop.
TEST(Server, BeginsNoRequestThatWaitedForAThreadOnceItStops) {
  // Two places, a stream's half of them one, and as many threads as may be served and the three
  // that wait for parked connections.
  StoppedWhileBusy server({.max_connections = 2});
  constexpr int kThreads = 2 + 1 + 3;
  std::vector<net::Socket> streams;
  for (int i = 0; i < kThreads; ++i) {
    streams.push_back(server.Dial(i % 2 == 0 ? "127.0.0.2" : "127.0.0.3"));
    EXPECT_THAT(askFor(streams.back(), "/stream"), StartsWith("HTTP/1.1 200")) << i;
  }
  server.SeenPlaces(1);
  auto waits = server.Dial("127.0.0.4");
  Must(waits.Write({}, "GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  server.SeenPlaces(2);
  server.Stop();
  EXPECT_EQ(server.begun_late(), 0);
  EXPECT_EQ(heardUntilClosed(waits), "");
}

TEST(Server, LetsAPeerThatStandsForManyTakeItsOwnOldest) {
  std::atomic<int> at_work = 0;
  const Bounded server(okBut([](const Request& request) { return request.path == "/work"; },
                             [&](Request& request, ResponseWriter&) {
                               ++at_work;
                               request.ctx.Wait();
                             }),
                       {.max_connections = 3, .crowds = {"127.0.0.2"}});
  auto other = server.Dial("127.0.0.1");
  Must(other.Write({}, "GET /work HTTP/1.1\r\nHost: a\r\n\r\n"));
  inTurn(at_work, 1);
  std::vector<net::Socket> crowd;
  for (int i = 0; i < 2; ++i) {
    crowd.push_back(server.Dial("127.0.0.2"));
    Must(crowd.back().Write({}, "GET /work HTTP/1.1\r\nHost: a\r\n\r\n"));
    inTurn(at_work, i + 2);
  }
  auto newcomer = server.Dial("127.0.0.2");
  EXPECT_THAT(askFor(newcomer, "/"), StartsWith("HTTP/1.1 200"));
  EXPECT_TRUE(closedWithin(crowd[0]));
  EXPECT_FALSE(closedWithin(other, 100ms));
}

TEST(Server, KeepsNobodyWaitingAtTheDoorForThePeerThatHoldsTheMost) {
  const Signal release;
  const Bounded server(readsPostsThenHolds(release), {.max_connections = 4});
  auto other = server.Dial("127.0.0.3");
  EXPECT_THAT(askFor(other, "/"), StartsWith("HTTP/1.1 200"));
  std::vector<net::Socket> bodies;
  for (int i = 0; i < 3; ++i) {
    bodies.push_back(server.Dial());
    Must(bodies.back().Write({}, "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 9\r\n\r\nabc"));
  }
  // Their handlers have waited a moment for the rest, as has the other's idle connection.
  server.SeenWaiting(4);
  Context().Sleep(200ms);
  auto first = server.Dial();
  EXPECT_THAT(askFor(first, "/"), StartsWith("HTTP/1.1 200")) << "in place of one of its own";

  // The one closed for it winds up, as many as may at once: its next is refused at once.
  const Instant start = SystemClock().Monotonic();
  auto second = server.Dial();
  EXPECT_THAT(askFor(second, "/"), StartsWith("HTTP/1.1 503"));
  EXPECT_LT(SystemClock().Monotonic() - start, 900ms) << "it waited the second of a wind-up";
  release.Fire();
}

TEST(Server, LetsAPeerBesideOthersTakeOnlyItsOwnThatHaveWaitedAMoment) {
  const Bounded server(echo, {.max_connections = 4});
  auto other = server.Dial("127.0.0.3");
  EXPECT_THAT(askFor(other, "/"), StartsWith("HTTP/1.1 200"));
  std::vector<net::Socket> own;
  const Instant before = SystemClock().Monotonic();  // Before any of them began to wait.
  for (int i = 0; i < 3; ++i) {
    own.push_back(server.Dial());
    EXPECT_THAT(askFor(own.back(), "/"), StartsWith("HTTP/1.1 200"));
    server.SeenWaiting(i + 2);  // In turn, beside the other's.
  }
  // Between two of its pipelined requests, say; unless a busy machine took a moment to get here.
  auto early = server.Dial();
  const std::string refused = askFor(early, "/");
  if (SystemClock().Monotonic() - before < 100ms) EXPECT_THAT(refused, StartsWith("HTTP/1.1 503"));
  Context().Sleep(200ms);  // Each has now waited a moment.
  auto later = server.Dial();
  EXPECT_THAT(askFor(later, "/"), StartsWith("HTTP/1.1 200"));
  EXPECT_TRUE(closedWithin(own[0]));
  EXPECT_FALSE(closedWithin(other, 100ms));
}

// Answers "/" at once and holds every other request until its client leaves, "/stream" as an event
// stream. Counts in `at_work` the requests it holds.
Handler holding(std::atomic<int>* at_work = nullptr) {
  return okBut([](const Request& request) { return request.path != "/"; },
               [at_work](Request& request, ResponseWriter& reply) {
                 if (at_work != nullptr) ++*at_work;
                 if (request.path == "/stream") EventWriter(reply).Send("ping", "connected");
                 request.ctx.Wait();
               });
}

// Three event streams of 127.0.0.1: the streams' half of six places.
std::vector<net::Socket> streamsOfOnePeer(const Bounded& server) {
  std::vector<net::Socket> streams;
  for (int i = 0; i < 3; ++i) {
    streams.push_back(server.Dial("127.0.0.1"));
    EXPECT_THAT(askFor(streams.back(), "/stream"), StartsWith("HTTP/1.1 200")) << i;
  }
  return streams;
}

// A client that closes each connection once answered and dials the next request at once (a health
// probe, curl in a loop) comes back while its last connection still lies idle at the door: here the
// door is busy with another site's request as it does, and takes the newcomer from its queue before
// it can hear that connection close. Beside a full bound, where its peer holds as many as any, that
// one has waited less than a moment; closed by its client, it holds no one's place, and the
// newcomer takes it rather than being refused at a look.
TEST(Server, ANewcomerTakesThePlaceOfItsPeersConnectionThatItsClientHasJustClosed) {
  std::atomic<int> at_work = 0;
  const Signal door_busy, release;
  ServerOptions options{.max_connections = 3};
  // On the door's thread, as it takes the request from its queue.
  options.body_in_memory = [&](const Request& request) -> size_t {
    if (request.path == "/busy") {
      door_busy.Fire();
      release.Wait();
    }
    return 64 << 10;
  };
  const Bounded server(holding(&at_work), options);
  const Defer released([&] { release.Fire(); });
  auto working = server.Dial("127.0.0.2");
  Must(working.Write({}, "GET /work HTTP/1.1\r\nHost: a\r\n\r\n"));
  inTurn(at_work, 1);
  std::optional<net::Socket> kept = server.Dial();
  EXPECT_THAT(askFor(*kept, "/"), StartsWith("HTTP/1.1 200"));
  server.SeenWaiting(1);
  auto busy = server.Dial("127.0.0.3");
  Must(busy.Write({}, "POST /busy HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\n{}"));
  ASSERT_TRUE(door_busy.WaitFor(5s));
  kept.reset();
  auto again = server.Dial();
  Must(again.Write({}, "GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  release.Fire();
  EXPECT_THAT(test::ReadHead(again), StartsWith("HTTP/1.1 200"));
  EXPECT_FALSE(closedWithin(working, 100ms)) << "another peer gave its place";
}

TEST(Server, SharesTheStreamsHalfAmongPeers) {
  const Bounded server(holding(), {.max_connections = 6});
  std::vector<net::Socket> streams = streamsOfOnePeer(server);
  auto again = server.Dial("127.0.0.1");
  EXPECT_THAT(askFor(again, "/stream"), StartsWith("HTTP/1.1 503")) << "its peer holds the most";

  auto other = server.Dial("127.0.0.3");
  EXPECT_THAT(askFor(other, "/stream"), StartsWith("HTTP/1.1 200"));
  EXPECT_TRUE(closedWithin(streams[0])) << "the oldest stream of the peer that holds the most";
  EXPECT_FALSE(closedWithin(streams[1], 100ms));
  server.SeenGone();

  // 2 and 1 now: a third peer takes from the first, the second peer's next one too.
  auto third = server.Dial("127.0.0.4");
  EXPECT_THAT(askFor(third, "/stream"), StartsWith("HTTP/1.1 200"));
  EXPECT_TRUE(closedWithin(streams[1]));
  auto more = server.Dial("127.0.0.3");
  EXPECT_THAT(askFor(more, "/stream"), StartsWith("HTTP/1.1 503")) << "no peer holds more than it";
  EXPECT_FALSE(closedWithin(streams[2], 100ms));
}

TEST(Server, ANewcomerTakesFromThePeerThatHoldsTheMostPlacesItCanGive) {
  std::atomic<int> at_work = 0;
  const Bounded server(holding(&at_work), {.max_connections = 6});
  // One peer's streams hold their half, and more than any other peer holds.
  std::vector<net::Socket> streams = streamsOfOnePeer(server);
  std::vector<net::Socket> busy;
  for (const char* from : {"127.0.0.3", "127.0.0.3", "127.0.0.4"}) {
    busy.push_back(server.Dial(from));
    Must(busy.back().Write({}, "GET /work HTTP/1.1\r\nHost: a\r\n\r\n"));
    inTurn(at_work, static_cast<int>(streams.size() + busy.size()));
  }

  auto newcomer = server.Dial("127.0.0.5");
  EXPECT_THAT(askFor(newcomer, "/"), StartsWith("HTTP/1.1 200"));
  EXPECT_TRUE(closedWithin(busy[0])) << "the oldest of the peer that holds the most but streams";
  for (net::Socket& stream : streams) EXPECT_FALSE(closedWithin(stream, 100ms));
  EXPECT_FALSE(closedWithin(busy[2], 100ms));
}

// A client that closed without a word reaches the door as one that has spoken; it is let go there,
// and takes nobody's place.
TEST(Server, TakesNoPlaceForAClientThatLeftWithoutAWord) {
  std::atomic<int> at_work = 0;
  const Bounded server(holding(&at_work), {.max_connections = 1});
  auto held = server.Dial();
  Must(held.Write({}, "GET /work HTTP/1.1\r\nHost: a\r\n\r\n"));
  inTurn(at_work, 1);
  for (int i = 0; i < 8; ++i) {
    auto gone = server.Dial("127.0.0.2");
    Must(gone.CloseWrite({}));
    EXPECT_TRUE(hungUp(gone)) << i;
  }
  EXPECT_FALSE(closedWithin(held, 100ms)) << "it lost its place to one that had gone";
}

// A client that reset its connection while it waited to be accepted may have left its request to be
// read, but has no address any more: it is closed at the door, and takes nobody's place.
TEST(Server, ClosesAtTheDoorAClientThatResetBeforeItWasAccepted) {
  Guarded<std::vector<std::string>> seen;
  const Signal release;
  const Handler handler = [&](Request& request, ResponseWriter& reply) {
    seen.Lock()->push_back(request.remote_address);
    if (request.path == "/work") release.Wait(request.ctx);
    reply.Write("ok");
  };
  net::Listener listener = Must(net::Listener::Tcp("127.0.0.1:0"));
  const auto dial = [&](const char* from) {
    return Must(net::DialTcp({}, listener.Address(), {.source = net::Ip::Parse(from)}));
  };
  // In the queue before the server is at its door.
  for (int i = 0; i < 4; ++i) {
    auto gone = dial("127.0.0.2");
    Must(gone.Write({}, "GET /work HTTP/1.1\r\nHost: a\r\n\r\n"));
    const linger abort{.l_onoff = 1, .l_linger = 0};
    ASSERT_EQ(setsockopt(gone.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
  }
  TaskGroup tasks;
  tasks.Go([&](const Context& ctx) {
    EXPECT_OK(Serve(ctx, listener, handler, {.max_connections = 1}));
  });
  auto newcomer = dial("127.0.0.3");
  EXPECT_THAT(askFor(newcomer, "/"), StartsWith("HTTP/1.1 200"));
  EXPECT_EQ(seen.Get(), std::vector{newcomer.LocalAddress()});
  release.Fire();
}

// One peer holds every place with work, and more than a thousand of its newcomers wait in the
// queue when the server comes to its door, so many that the door has help to take them, with
// another peer's newcomer behind them: each is answered whole, the peer's own refused with the
// refusal's every byte rather than reset, and the other peer served.
TEST(Server, AnswersEveryNewcomerOfALongQueueAndServesAnotherPeerBehindIt) {
  const Signal release;
  const Handler handler = [&](Request& request, ResponseWriter& reply) {
    if (request.path == "/work") release.Wait(request.ctx);
    reply.Write("ok");
  };
  net::Listener listener = Must(net::Listener::Tcp("127.0.0.1:0"));
  const auto dial = [&](const char* from, std::string_view path, bool close) {
    auto socket = Must(net::DialTcp({}, listener.Address(), {.source = net::Ip::Parse(from)}));
    Must(socket.Write({}, fmt::format("GET {} HTTP/1.1\r\nHost: a\r\n{}\r\n", path,
                                      close ? "Connection: close\r\n" : "")));
    return socket;
  };
  std::vector<net::Socket> busy;
  for (int i = 0; i < 2; ++i) busy.push_back(dial("127.0.0.2", "/work", false));
  std::vector<net::Socket> queued;
  for (int i = 0; i < 1200; ++i) queued.push_back(dial("127.0.0.2", "/", true));
  auto other = dial("127.0.0.3", "/", true);
  TaskGroup tasks;
  tasks.Go([&](const Context& ctx) {
    EXPECT_OK(Serve(ctx, listener, handler,
                    {.max_connections = 2, .refusal_headers = {{"Refused-By", "door"}}}));
  });
  size_t refused = 0;
  for (net::Socket& newcomer : queued) {
    const std::string answer = readToEnd(newcomer);
    if (answer.starts_with("HTTP/1.1 503")) {
      ++refused;
      EXPECT_THAT(answer, HasSubstr("\r\nRefused-By: door\r\n"));
      EXPECT_THAT(answer, EndsWith("\r\n\r\nToo many connections\n"));
    } else {
      EXPECT_THAT(answer, AllOf(StartsWith("HTTP/1.1 200"), EndsWith("\r\n\r\nok")));
    }
  }
  EXPECT_GT(refused, 0U);
  EXPECT_THAT(readToEnd(other), AllOf(StartsWith("HTTP/1.1 200"), EndsWith("\r\n\r\nok")));
  release.Fire();
}

TEST(Server, ServesOnAfterRunningOutOfDescriptors) {
  const Bounded server(echo, {});
  ASSERT_EQ(curl({server.url("/before")}), "GET /before []");
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit scarce{.rlim_cur = test::DescriptorCount() + 8, .rlim_max = limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &scarce), 0);
  std::vector<net::Socket> clients;
  for (int i = 0; i < 16; ++i) {
    auto dialed = net::DialTcp({}, server.url("").substr(7));
    if (!dialed) break;
    clients.push_back(*std::move(dialed));
  }
  Context().Sleep(100ms);  // The server meets the limit.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  clients.clear();
  EXPECT_EQ(curl({server.url("/after")}), "GET /after []");
}

class Proxy : public ::testing::Test {
 protected:
  const test::TempDir dir;
  const HttpServer front{ReverseProxy(
      {.unix_socket = dir / "sock",
       .strip_prefix = "/api/system",
       .on_error = [](const Request& request, ResponseWriter& reply, const Error& error) {
         reply.Error(502, fmt::format("{}: {}", request.path, error));
       }})};
  const Client client;
};

TEST_F(Proxy, ForwardsAllButHopByHopHeaders) {
  const HttpServer back(echo, {.unix_socket = dir / "sock"});
  auto response =
      Must(client.Do({}, {.method = "PATCH",
                          .url = front.url("/api/%73ystem/a%2Fb?x=1"),
                          .headers = {{"Connection", "Hop"}, {"Hop", "1"}, {"End", "2"}},
                          .body = "data"}));
  EXPECT_EQ(Must(response.body.ReadAll()), "PATCH /a/b [data]");
  const auto seen = back.seen().at(0);
  EXPECT_EQ(seen.target, "/a/b?x=1");
  EXPECT_EQ(seen.headers.Get("Host"), front.address());
  EXPECT_EQ(seen.headers.Get("X-Forwarded-For"), "127.0.0.1");
  EXPECT_EQ(seen.headers.Get("End"), "2");
  EXPECT_FALSE(seen.headers.Has("Hop"));
}

TEST_F(Proxy, SendsOnThePathThatWasRouted) {
  const HttpServer back(echo, {.unix_socket = dir / "sock"});
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/api/system%2Fa%2Fb", "/a/b"},
      {"/api/system/a%3Fb%23?x=//h/api/system/c", "/a%3Fb%23?x=//h/api/system/c"},
      {"/api/system//a", "//a"},
      {"http://h/api/system/a?x", "/a?x"},
      {"HTTP://h//api/system/a", "//api/system/a"},
  };
  for (const auto& [target, forwarded] : cases) {
    // Kept open for the answer: a client that has gone gets none.
    auto socket = Must(net::DialTcp({}, front.address()));
    Must(socket.Write(
        {}, fmt::format("GET {} HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", target)));
    const std::string answer = readToEnd(socket);
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 200")) << target;
    ASSERT_FALSE(back.seen().empty());
    EXPECT_EQ(back.seen().back().target, forwarded) << target;
  }
}

TEST_F(Proxy, StreamsAndPassesABreakOn) {
  const Signal received;
  const HttpServer back(
      [&](Request& request, ResponseWriter& reply) {
        reply.Write("first");
        reply.Flush();
        received.Wait(request.ctx);
        reply.Abort();
      },
      {.unix_socket = dir / "sock"});
  auto response = Must(client.Get({}, front.url("/api/system/")));
  EXPECT_EQ(Must(response.body.ReadUpTo(5)), "first");
  received.Fire();
  EXPECT_EQ(ErrorOf(response.body.ReadAll()), "unexpected EOF");
}

TEST_F(Proxy, SaysWhyThereIsNoAnswer) {
  auto response = Must(client.Get({}, front.url("/api/system")));
  EXPECT_EQ(response.status, 502);
  EXPECT_EQ(Must(response.body.ReadAll()),
            "/: dial unix " + dir / "sock" + ": connect: no such file or directory\n");
}

// Whether the server, in this process, has ended its side of the connection, whatever it sent
// before and whatever the client has yet to read of it: what is queued before its end may never
// leave, for a client that does not read. One not yet `accepted` may have no end there yet.
bool endedByServer(const net::Socket& socket, bool accepted = true) {
  tcp_info info{};
  socklen_t size = sizeof info;
  return getsockopt(socket.fd(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
         info.tcpi_state != TCP_ESTABLISHED || (accepted && !serverEndOf(socket));
}

// One answer of a length that its head gives, and whether all of it came; `got` is what was read
// of it already.
struct Answer {
  std::string head, body;
  bool whole = false;
};
Answer answerOf(net::Socket& socket, std::string got = {}) {
  const Context ctx = Context().WithTimeout(20s);
  Answer answer;
  char buffer[1 << 16];
  size_t at = std::string::npos;
  while ((at = got.find("\r\n\r\n")) == std::string::npos) {
    const auto read = socket.Read(ctx, buffer);
    if (!read || *read == 0) return answer;
    got.append(buffer, *read);
  }
  answer.head = got.substr(0, at);
  answer.body = got.substr(at + 4);
  const size_t field = answer.head.find("Content-Length: ");
  if (field == std::string::npos) return answer;
  const size_t length = std::stoul(answer.head.substr(field + 16));
  while (answer.body.size() < length) {
    const auto read = socket.Read(ctx, buffer);
    if (!read || *read == 0) return answer;
    answer.body.append(buffer, *read);
  }
  answer.whole = answer.body.size() == length;
  return answer;
}

// A seeded schedule of clients of several peers at a bound of four places, each holding the server
// in one of the stages that a client can keep it in: idle, a head on its way, a body that pauses or
// a reply not taken (each in flow until it has stopped for the server's grace), at work, a stream,
// a body sent in pieces, a reply read in pieces through a small receive buffer. Each place given at
// the full bound is checked against the table, by rank among the connections of the peer that gave
// it; and every request is then carried to its end, and answered whole. TOVAK_DOOR_STEPS asks for a
// longer schedule, and TOVAK_DOOR_SEED replays one.
TEST(Server, GivesPlacesByTheTableAndAnswersEveryRequestCarriedOnWhole) {
  enum Shape {
    kIdle,
    kHead,
    kPausedBody,
    kUntakenReply,
    kAtWork,
    kStream,
    kFlowingBody,
    kFlowingReply,
    kShapes
  };
  // Ranks by shape, as the table gives them once a reply that is not taken has stopped for the
  // grace; a stream never goes.
  constexpr int kRankOf[] = {0, 0, 1, 1, 2, 3, 2, 2};
  constexpr size_t kFlowingBodySize = 1 << 20;
  // An idle one is asked once, and answered.
  const std::string kOpening[] = {
      "",
      "GET / HTTP/1.1\r\nHo",
      "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 9\r\n\r\nabc",
      "GET /bulk HTTP/1.1\r\nHost: a\r\n\r\n",
      "GET /work HTTP/1.1\r\nHost: a\r\n\r\n",
      "GET /stream HTTP/1.1\r\nHost: a\r\n\r\n",
      fmt::format("POST /up HTTP/1.1\r\nHost: a\r\nContent-Length: {}\r\n\r\n", kFlowingBodySize),
      "GET /bulk HTTP/1.1\r\nHost: a\r\n\r\n",
  };
  const char* steps_asked = std::getenv("TOVAK_DOOR_STEPS");
  const char* seed_asked = std::getenv("TOVAK_DOOR_SEED");
  const size_t steps = steps_asked != nullptr ? std::stoul(steps_asked) : 2000;
  const uint64_t seed = seed_asked != nullptr ? std::stoull(seed_asked) : std::random_device()();
  SCOPED_TRACE(fmt::format("TOVAK_DOOR_SEED={}", seed));
  std::mt19937_64 random(seed);
  const auto pick = [&](size_t count) {
    return std::uniform_int_distribution<size_t>(0, count - 1)(random);
  };

  const std::string bulk(8 << 20, 'x');
  std::atomic<int> working = 0, streaming = 0;
  std::mutex mutex;
  auto go = std::make_shared<Signal>();
  ServerOptions options{.body_rate = 0,
                        .write_timeout = 1h,
                        .reply_rate = 0,
                        // Room for every reply built whole that the bound can hold, taken by
                        // nobody, and for the bodies sent in pieces.
                        .memory_budget = 64 << 20,
                        .max_connections = 4};
  // The door reads the bodies sent in pieces, the handlers those that pause.
  options.body_in_memory = [](const Request& request) -> size_t {
    return request.path == "/up" ? kFlowingBodySize : 0;
  };
  const Bounded server(
      [&](Request& request, ResponseWriter& reply) {
        if (request.path == "/bulk") return reply.Send(200, "text/plain", bulk);
        if (request.path == "/work") {
          const auto until = [&] {
            const std::lock_guard lock(mutex);
            return go;
          }();
          ++working;
          if (until->Wait(request.ctx)) reply.Write("done");
          return;
        }
        if (request.path == "/stream") {
          EventWriter events(reply);
          ++streaming;
          if (events.Open() && events.Send("tick", "x")) request.ctx.Wait();
          return;
        }
        if (request.method != "POST") {
          reply.Write("ok");
          return;
        }
        const auto body = request.body.ReadAll();
        reply.Write(body ? std::to_string(body->size()) : "broken");
      },
      options);

  // What a client in flow moves a tenth of a second: a few bytes of its body, or 1 KiB of its
  // reply, into a receive buffer of 4 KiB.
  struct Paced {
    std::shared_ptr<net::Socket> socket;
    bool reading = false;
    size_t sent = 0;  // Of its body, beyond its head.
    std::string got;  // Of its reply.
  };
  std::mutex pacing_mutex;
  std::vector<std::shared_ptr<Paced>> pacing;
  TaskGroup pacer;
  pacer.Go([&](const Context& ctx) {
    for (char buffer[1 << 10]; ctx.Sleep(100ms);) {
      const std::lock_guard lock(pacing_mutex);
      for (const std::shared_ptr<Paced>& each : pacing) {
        Paced& paced = *each;
        const int fd = paced.socket->fd();
        if (paced.reading) {
          const ssize_t count = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
          if (count > 0) paced.got.append(buffer, count);
        } else if (paced.sent + 16 < kFlowingBodySize) {
          // Never the last byte, which only the end of the schedule sends.
          const ssize_t count = send(fd, "xxxxxxxxxxxxxxxx", 16, MSG_DONTWAIT | MSG_NOSIGNAL);
          if (count > 0) paced.sent += count;
        }
      }
    }
  });
  const auto stopPacing = [&](const std::shared_ptr<Paced>& paced) {
    const std::lock_guard lock(pacing_mutex);
    std::erase(pacing, paced);
  };

  struct Held {
    std::shared_ptr<net::Socket> socket;
    std::string client;  // Its address, as the server knows the connection by.
    std::string peer;
    Shape shape;
    Instant since;                 // When its client last moved it, for one that stops.
    std::shared_ptr<Paced> paced;  // For one in flow.
  };
  std::vector<Held> held;
  // A reply that its client stops taking is in flow, and at work, until the grace has passed since
  // its client last took some; it waits once the server has seen it stop. A body that came with its
  // head and stopped has shown no flow, and waits at once.
  const auto stops = [](const Held& each) { return each.shape == kUntakenReply; };
  const auto stopped = [&](const Held& each, Instant at) {
    return stops(each) && at >= each.since + wire::kFlowGrace;
  };
  const auto waitsAt = [&](const Held& each, Instant at) {
    return kRankOf[each.shape] < 2 && (!stops(each) || stopped(each, at));
  };
  // The clients whose connections wait by then, each with its rank. Whom the server chooses
  // depends on which ones it sees waiting, and how, so that is what the schedule settles on: as
  // many waiting as the client counts may be others, one in flow seen to pause on a busy machine
  // while a body that stopped is not yet seen to; and a body that stopped waits a moment as a
  // newcomer does, idle, before its head is read and its handler finds it stopped.
  const auto waitingAt = [&](Instant at) {
    std::map<std::string, int> clients;
    for (const Held& each : held) {
      if (waitsAt(each, at)) clients.emplace(each.client, kRankOf[each.shape]);
    }
    return clients;
  };
  // Each held one's client and shape, and the rank it waits in by then (w) and is seen to (s).
  const auto describe = [&](Instant at) {
    const std::map<std::string, int> seen = server.WaitingClients();
    std::string shapes;
    for (const Held& each : held) {
      shapes += fmt::format("{}/{}", each.client, int(each.shape));
      if (waitsAt(each, at)) shapes += fmt::format("w{}", kRankOf[each.shape]);
      if (const auto found = seen.find(each.client); found != seen.end()) {
        shapes += fmt::format("s{}", found->second);
      }
      shapes += ' ';
    }
    return shapes;
  };
  // Until the server sees every connection as the client holds it, and has let go of those that
  // the client saw end: only then is the bound as full as the client counts it. Says when.
  const auto settle = [&] {
    Instant settled{};
    EXPECT_TRUE(test::Eventually([&] {
      settled = SystemClock().Monotonic();
      return server.Newcomers() == 0 && server.Places() == held.size() &&
             server.WaitingClients() == waitingAt(settled);
    })) << server.Places()
        << " placed, " << server.Waiting() << " wait, of " << held.size() << ": "
        << describe(settled);
    return settled;
  };
  const auto placesOf = [&](const std::string& peer) {
    return std::ranges::count_if(
        held, [&](const Held& each) { return each.peer == peer && each.shape != kStream; });
  };

  // Carries every request on to its end: each is answered whole.
  const auto finishAll = [&] {
    {
      const std::lock_guard lock(mutex);
      go->Fire();
    }
    {
      const std::lock_guard lock(pacing_mutex);
      pacing.clear();
    }
    for (Held& each : held) {
      SCOPED_TRACE(fmt::format("shape {} of {}", static_cast<int>(each.shape), each.peer));
      net::Socket& socket = *each.socket;
      if (each.shape == kStream) continue;
      if (each.shape == kIdle) Must(socket.Write({}, "GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
      if (each.shape == kHead) Must(socket.Write({}, "st: a\r\n\r\n"));
      if (each.shape == kPausedBody) Must(socket.Write({}, "defghi"));
      if (each.shape == kFlowingBody) {
        Must(socket.Write({}, std::string(kFlowingBodySize - each.paced->sent, 'x')));
      }
      const Answer answer =
          answerOf(socket, each.shape == kFlowingReply ? each.paced->got : std::string());
      EXPECT_TRUE(answer.whole) << answer.head;
      const std::string expected[] = {
          "ok", "ok", "9", bulk, "done", "", std::to_string(kFlowingBodySize), bulk};
      EXPECT_EQ(answer.body.size(), expected[each.shape].size()) << answer.head;
      EXPECT_TRUE(answer.body == expected[each.shape]) << answer.head;
    }
    // Every place is given up once the server has closed its end of each.
    using End = std::optional<std::pair<uint32_t, uint16_t>>;
    std::vector<std::pair<End, End>> ends;
    for (const Held& each : held) {
      ends.emplace_back(endOf(each.socket->fd(), false), endOf(each.socket->fd(), true));
    }
    held.clear();
    ASSERT_TRUE(test::Eventually([&] {
      for (const std::string& name : Must(os::ListDir("/proc/self/fd"))) {
        const int fd = std::stoi(name);
        if (std::ranges::find(ends, std::pair{endOf(fd, true), endOf(fd, false)}) != ends.end()) {
          return false;
        }
      }
      return true;
    }));
    server.SeenGone();
    ASSERT_TRUE(test::Eventually([&] { return server.Places() == 0 && server.Waiting() == 0; }))
        << server.Places() << " placed, " << server.Waiting() << " wait";
    const std::lock_guard lock(mutex);
    go = std::make_shared<Signal>();
  };

  for (size_t step = 0; step < steps && !HasFailure(); ++step) {
    SCOPED_TRACE(fmt::format("step {}", step));
    if (pick(24) == 0) {
      finishAll();
      continue;
    }
    if (pick(64) == 0) {
      // Until every one that stops has been seen to, while those in flow go on.
      ASSERT_TRUE(test::Eventually([&] {
        const Instant now = SystemClock().Monotonic();
        return std::ranges::all_of(
                   held, [&](const Held& each) { return !stops(each) || stopped(each, now); }) &&
               server.WaitingClients() == waitingAt(now);
      })) << describe(SystemClock().Monotonic());
      continue;
    }
    if (pick(2) == 0) server.SeenGone();
    const Instant settled = settle();
    if (HasFailure()) break;
    const std::string peer = fmt::format("127.0.0.{}", 1 + pick(3));
    Shape shape = static_cast<Shape>(pick(kShapes));
    // Streams take up to half of the places; one beyond is answered, and is no stream.
    if (shape == kStream && std::ranges::count(held, kStream, &Held::shape) >= 2) shape = kAtWork;
    const bool full = held.size() >= 4;
    const bool wound_up = server.WindingUp() >= 1;
    const size_t mine = placesOf(peer);
    const int was_working = working, was_streaming = streaming;

    Held newcomer{.socket = std::make_shared<net::Socket>(shape == kFlowingReply
                                                              ? server.DialWithBuffer(4 << 10, peer)
                                                              : server.Dial(peer)),
                  .peer = peer,
                  .shape = shape,
                  .since = SystemClock().Monotonic()};
    net::Socket& socket = *newcomer.socket;
    newcomer.client = socket.LocalAddress();
    if (shape == kIdle) {
      (void)ask(socket);
    } else {
      Must(socket.Write({}, kOpening[shape]));
    }
    if (shape == kFlowingBody || shape == kFlowingReply) {
      newcomer.paced = std::make_shared<Paced>(
          Paced{.socket = newcomer.socket, .reading = shape == kFlowingReply});
      const std::lock_guard lock(pacing_mutex);
      pacing.push_back(newcomer.paced);
    }
    // It has its place, or gave one, or another gave one for it.
    ASSERT_TRUE(test::Eventually([&] {
      if (endedByServer(socket, /*accepted=*/false)) return true;
      if (shape == kAtWork && working == was_working) return false;
      if (shape == kStream && streaming == was_streaming) return false;
      return !full || std::ranges::any_of(
                          held, [](const Held& each) { return endedByServer(*each.socket); });
    })) <<
        [&] {
          std::string shapes = fmt::format(
              "newcomer {}:{} full {} working {} waiting {} winding {} newcomers {}: ", peer,
              int(shape), full, working.load(), server.Waiting(), server.WindingUp(),
              server.Newcomers());
          for (const Held& each : held)
            shapes +=
                fmt::format("{}:{}:{} ", each.peer, int(each.shape), endedByServer(*each.socket));
          return shapes;
        }();
    const Instant decided = SystemClock().Monotonic();
    if (endedByServer(socket, /*accepted=*/false)) {
      if (newcomer.paced) stopPacing(newcomer.paced);
      // The streams' half of the places is shared by its own rule, which is not judged here: one
      // refused a stream may have taken a place first.
      if (shape == kStream) {
        std::erase_if(held, [&](const Held& each) {
          if (!endedByServer(*each.socket)) return false;
          if (each.paced) stopPacing(each.paced);
          return true;
        });
        continue;
      }
      EXPECT_TRUE(full) << "refused below the bound";
      EXPECT_FALSE(mine == 0) << "a peer that holds nothing was refused";
      continue;
    }
    // The least and the most that each may have ranked when the newcomer came: one that stops
    // and neither was seen to stop by then nor was sure to be in flow still is not judged.
    const auto rank = [&](const Held& each) -> std::pair<int, int> {
      if (!stops(each) || stopped(each, settled)) return {kRankOf[each.shape], kRankOf[each.shape]};
      if (!stopped(each, decided)) return {2, 2};
      return {1, 2};
    };
    // A newcomer takes its place before it is known to be a stream.
    if (full) {
      std::vector<size_t> gone;
      for (size_t i = 0; i < held.size(); ++i) {
        if (endedByServer(*held[i].socket)) gone.push_back(i);
      }
      ASSERT_EQ(gone.size(), 1u) << "one gave its place";
      const Held& victim = held[gone[0]];
      EXPECT_NE(victim.shape, kStream) << "a stream gave its place to an ordinary newcomer";
      const bool own = victim.peer == peer;
      if (own) EXPECT_LT(rank(victim).first, 2) << "its own peer's work gave way to it";
      const bool beside =
          own && std::ranges::any_of(held, [&](const Held& each) { return each.peer != peer; });
      // Beside others, its own peer gives only what has waited a moment, which is not timed here;
      // and one seen to wind up may have gone before the newcomer came, so that who may go then
      // is not known here either.
      for (const Held& other : held) {
        if (beside || wound_up || &other == &victim || other.peer != victim.peer ||
            other.shape == kStream) {
          continue;
        }
        EXPECT_GE(rank(other).second, rank(victim).first)
            << "shape " << static_cast<int>(victim.shape) << " went before shape "
            << static_cast<int>(other.shape) << " of its peer: " << victim.client << " of "
            << describe(decided);
      }
      if (victim.paced) stopPacing(victim.paced);
      held.erase(held.begin() + static_cast<ptrdiff_t>(gone[0]));
    }
    held.push_back(std::move(newcomer));
  }
  finishAll();
}

}  // namespace
}  // namespace tovak::http
