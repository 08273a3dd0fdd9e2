#include "base/http/server.h"

#include "base/http/event_stream.h"
#include "base/http/reverse_proxy.h"
#include "base/http/testing/testing.h"
#include "base/os/process.h"
#include "base/sync/signal.h"
#include "base/testing/testing.h"

namespace tovak::http {
namespace {

using test::ErrorOf;
using test::HttpServer;
using test::Must;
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
  return Must(Body(source, std::nullopt).ReadAll());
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
  const Client client({.dial_timeout = 0s});
  std::vector<Response> streams;
  streams.push_back(Must(client.Get({}, server.url("/"))));
  const size_t threads = test::ThreadCount(), descriptors = test::DescriptorCount();
  for (int i = 0; i < 200; ++i) streams.push_back(Must(client.Get({}, server.url("/"))));
  streams.resize(1);
  EXPECT_TRUE(test::Eventually(
      [&] { return test::ThreadCount() <= threads && test::DescriptorCount() <= descriptors; }));
}

TEST(Server, ClosesIdleConnections) {
  auto listener = Must(net::Listener::Tcp("127.0.0.1:0"));
  TaskGroup tasks;
  tasks.Go(
      [&](const Context& ctx) { EXPECT_OK(Serve(ctx, listener, echo, {.idle_timeout = 10ms})); });
  auto socket = Must(net::DialTcp({}, listener.Address()));
  EXPECT_EQ(readToEnd(socket), "");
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
  EXPECT_EQ(seen.target, "/a%2Fb?x=1");
  EXPECT_EQ(seen.headers.Get("Host"), front.address());
  EXPECT_EQ(seen.headers.Get("X-Forwarded-For"), "127.0.0.1");
  EXPECT_EQ(seen.headers.Get("End"), "2");
  EXPECT_FALSE(seen.headers.Has("Hop"));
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

}  // namespace
}  // namespace tovak::http
