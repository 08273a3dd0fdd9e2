/*
 * Tests the client end to end, mostly against local servers. ScriptedServer plays fixed bytes
 * where framing or the moment of hanging up matters, and HttpServer runs a handler where the
 * request's content does. Most checks go through bodyOf, which turns a body or an error into one
 * string to compare.
 */
#include "base/http/client.h"

#include "base/http/testing/testing.h"
#include "base/sync/signal.h"
#include "base/testing/testing.h"

namespace tovak::http {
namespace {

using test::ErrorOf;
using test::HttpServer;
using test::Must;
using ::testing::EndsWith;

// A failure of the head and one of the body both come back as text, so one expectation can cover
// success and either failure.
std::string bodyOf(Result<Response> response) {
  if (!response) return response.error().message();
  const auto body = response->body.ReadAll();
  return body ? *body : body.error().message();
}

// Gives each connection one script: an answer to each request, then it hangs up.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<std::vector<std::string>> scripts) {
    tasks_.Go([this, scripts](const Context& ctx) {
      // Scripts are played one after another, the next connection being accepted only when the
      // last script is over. A script that fails does not stop those behind it.
      for (const auto& script : scripts) (void)play(ctx, script);
    });
  }

  std::string url() const { return "http://" + listener_.Address(); }

 private:
  Result<void> play(const Context& ctx, const std::vector<std::string>& script) {
    auto socket = TRY(listener_.Accept(ctx));
    for (const std::string& answer : script) {
      // One read counts as one request, which suits the short requests without a body that the
      // tests send here.
      char request[4096];
      TRY(socket.Read(ctx, request));
      TRY(socket.Write(ctx, answer));
    }
    return {};
  }

  // Declared before `tasks_`, so it is destroyed after the group whose task accepts on it. Port 0
  // lets the system pick a free one.
  net::Listener listener_ = Must(net::Listener::Tcp("127.0.0.1:0"));
  TaskGroup tasks_;
};

TEST(Client, FindsTheEndOfEveryKindOfBody) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  // In order: a body ended by the close, an interim head before the real one, a chunk with an
  // extension and a trailer, then cuts in a chunked body, a sized body and a head, and last an
  // answer that is not HTTP.
  const std::pair<std::string, std::string> cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\nuntil the end", "until the end"},
      {"HTTP/1.1 103 Early\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nhi", "hi"},
      {ok + "Transfer-Encoding: chunked\r\n\r\n1;x=y\r\na\r\n0\r\nTrailer: t\r\n\r\n", "a"},
      {ok + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n", "unexpected EOF"},
      {ok + "Content-Length: 10\r\n\r\nshort", "unexpected EOF"},
      {ok + "Content-", "unexpected EOF"},
      {"SSH-2.0-server\r\n\r\n", "malformed HTTP message: bad version"},
  };
  for (const auto& [answer, expected] : cases) {
    const ScriptedServer server({{answer}});
    // Compares only the ending, as an error from the head comes behind the method and URL while
    // one from the body does not.
    EXPECT_THAT(bodyOf(Client().Get({}, server.url())), EndsWith(expected)) << answer;
  }
}

TEST(Client, RepeatsOnlyHarmlessRequestsOnAStaleConnection) {
  const std::string hello = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  // An empty answer means that the server reads the request and hangs up. The second GET meets
  // this on the first connection and is repeated on the second; the POST meets it there and must
  // fail. The third script would answer "hello" to a POST wrongly repeated.
  const ScriptedServer server({{hello, ""}, {hello, ""}, {hello}});
  const Client client;
  EXPECT_EQ(bodyOf(client.Get({}, server.url())), "hello");
  EXPECT_EQ(bodyOf(client.Get({}, server.url())), "hello");
  EXPECT_THAT(bodyOf(client.Do({}, {.method = "POST", .url = server.url()})), EndsWith(": EOF"));
}

TEST(Client, FollowsRedirectsWithoutLeakingCredentials) {
  const HttpServer server([](Request& request, ResponseWriter& reply) {
    // Relative to /loop this resolves to /loop again, so only the limit on redirects ends it.
    if (request.path == "/loop") return reply.Redirect(302, "loop");
    if (request.path == "/keep") return reply.Redirect(307, "/end");
    if (request.path == "/away") return reply.Redirect(303, "http://other.example/end");
    reply.Write(fmt::format("{} {} {}", request.method, request.headers.Get("Authorization"),
                            Must(request.body.ReadAll())));
  });
  // These options bring requests for both made-up hosts to this one server, so the handler also
  // sees what is sent to other.example.
  ClientOptions options = server.client_options();
  auto post = [&](const std::string& path) {
    return Client(options).Do({}, {.method = "POST",
                                   .url = "http://a.example" + path,
                                   .headers = {{"Authorization", "token"}},
                                   .body = "data"});
  };
  EXPECT_EQ(bodyOf(post("/keep")), "POST token data");
  // The method has become GET, and the two spaces stand around a missing token and before a
  // missing body.
  EXPECT_EQ(bodyOf(post("/away")), "GET  ");
  // The message says Post although the 302 made the later requests GETs: Do() takes the verb
  // before it follows any redirect.
  EXPECT_EQ(bodyOf(post("/loop")), R"(Post "http://a.example/loop": stopped after 10 redirects)");
  options.follow_redirects = false;
  EXPECT_EQ(Must(post("/away")).status, 303);
}

TEST(Client, StreamsARequestBody) {
  const Signal arrived;
  const HttpServer server([&](Request& request, ResponseWriter& reply) {
    reply.Write(request.body.ReadUpTo(1).value_or(""));
    arrived.Fire();
    reply.Write(request.body.ReadAll().value_or(""));
  });
  // Gives "1", then "2", then the end. The second call waits until the handler has had the first
  // byte, so a client that gathered the whole body before sending would hang here.
  auto source = [&, calls = 0](std::span<char> buffer) mutable -> Result<size_t> {
    if (++calls == 2) arrived.Wait();
    buffer[0] = static_cast<char>('0' + calls);
    return calls <= 2 ? 1 : 0;
  };
  auto put = [&](std::optional<uint64_t> size) {
    return bodyOf(Client().Do({}, {.method = "PUT", .url = server.url(), .body = {source, size}}));
  };
  EXPECT_EQ(put(std::nullopt), "12");
  // The source ends after 2 of the 3 bytes declared, and the client must report that itself.
  EXPECT_THAT(put(3), EndsWith("request body is shorter than its 3 bytes"));
}

TEST(Client, EveryStageEndsOnTimeOrWhenCancelled) {
  // Nothing accepts on this listener, but the system still completes TCP connections to it, so
  // dialling succeeds and the wait falls in a later stage.
  const auto mute = Must(net::Listener::Tcp("127.0.0.1:0"));
  const std::string http = "http://" + mute.Address(), https = "https://" + mute.Address();
  // The third case waits for a proxy to answer. Its empty reason matches any message, so there
  // only the kind of error is checked.
  const struct {
    ClientOptions options;
    std::string url, reason;
  } cases[] = {
      {{.handshake_timeout = 10ms}, https, "TLS handshake timeout"},
      {{.header_timeout = 10ms}, http, "timeout awaiting response headers"},
      {{.timeout = 200ms, .proxy = FixedProxy(http)}, https, ""},
  };
  for (const auto& [options, url, reason] : cases) {
    const auto late = Client(options).Get({}, url);
    ASSERT_FALSE(late);
    EXPECT_THAT(ErrorOf(late), EndsWith(reason));
    EXPECT_TRUE(late.error().Is(kErrDeadlineExceeded));

    const CancelContext ctx;
    // Declared after `ctx`, so the thread is joined before the context it uses is destroyed.
    const std::jthread canceller([&] {
      ctx.Sleep(10ms);
      ctx.Cancel();
    });
    // With no time limit left, only the cancellation can end the wait. The proxy is kept so that
    // the third case stalls at the same stage as before.
    const Client patient({.handshake_timeout = 0s, .proxy = options.proxy});
    EXPECT_THAT(ErrorOf(patient.Get(ctx, url)), EndsWith("context canceled"));
  }

  // Sends the head and then holds the body back until the request's context ends.
  const HttpServer stalling([](Request& request, ResponseWriter& reply) {
    reply.Flush();
    request.ctx.Wait();
  });
  // The handler writes no body, so any text here must be an error's: the overall timeout also
  // covers reading the body.
  EXPECT_FALSE(bodyOf(Client({.timeout = 50ms}).Get({}, stalling.url())).empty());
  const CancelContext ctx;
  auto response = Client().Get(ctx, stalling.url());
  // Get() has already returned by now, so this shows that the context still governs the body.
  ctx.Cancel();
  EXPECT_EQ(bodyOf(std::move(response)), "context canceled");
}

TEST(Client, KeepsAConnectionThatNoServerAskedACertificateOf) {
  const HttpServer server(
      [](Request& request, ResponseWriter& reply) {
        // The client's address includes its port, so two equal answers mean that one connection
        // served both requests.
        reply.Write(request.remote_address +
                    (request.peer_chain.empty() ? "" : " with certificate"));
      },
      {.tls = true});
  ClientOptions options = server.client_options();
  int asked = 0;
  options.tls.certificate = [&] {
    ++asked;
    // Each call would make a different certificate, so the test would notice a client that fetched
    // one for every request.
    return test::SelfSigned({fmt::format("client{}.example", asked)});
  };
  const Client client(options);
  const std::string first = bodyOf(client.Get({}, server.url()));
  EXPECT_EQ(bodyOf(client.Get({}, server.url())), first);
  EXPECT_THAT(first, ::testing::Not(EndsWith("certificate")));
  // Having the callback set must neither cause a call nor keep the connection from being reused.
  EXPECT_EQ(asked, 0);
}

TEST(Client, ErrorsShowNeitherPasswordNorQuery) {
  const std::string address = test::UnusedAddress();
  // The user name goes as well as the password and query, while the path stays.
  EXPECT_EQ(
      ErrorOf(Client().Get({}, "http://me:secret@" + address + "/p?token=secret")),
      fmt::format(R"(Get "http://{0}/p": dial tcp {0}: connect: connection refused)", address));
  EXPECT_EQ(ErrorOf(Client().Get({}, "file:///etc/passwd")),
            R"(Get "file:///etc/passwd": unsupported protocol scheme "file")");
}

TEST(Client, ReadsProxiesFromTheEnvironment) {
  // The upper-case variable is empty, so the lower-case one must be used; its value also shows
  // that a proxy may be given without a scheme.
  const test::ScopedEnv upper("HTTPS_PROXY", ""), lower("https_proxy", "secure:1");
  const test::ScopedEnv plain("HTTP_PROXY", "http://plain:2");
  // A plain name covers itself and its subdomains in any case, but not notcorp.example. A leading
  // dot covers subdomains only, and an entry with a port covers just that port.
  const test::ScopedEnv except("NO_PROXY",
                               "Corp.example, .below.example,10.0.0.0/8,port.example:81");
  const std::pair<const char*, const char*> cases[] = {
      {"https://a.example", "secure:1"},     {"http://a.example", "plain:2"},
      {"http://localhost:80", ""},           {"http://[::1]", ""},
      {"http://corp.example", ""},           {"http://a.corp.example", ""},
      {"http://notcorp.example", "plain:2"}, {"http://below.example", "plain:2"},
      {"http://a.below.example", ""},        {"http://10.1.2.3", ""},
      {"http://port.example:81", ""},        {"http://port.example", "plain:2"},
  };
  for (const auto& [url, expected] : cases) {
    const auto proxy = Must(ProxyFromEnvironment(Must(net::Url::Parse(url))));
    // No proxy is compared as an empty host.
    EXPECT_EQ(proxy ? proxy->host : "", expected) << url;
  }
}

}  // namespace
}  // namespace tovak::http
