/*
 * Sends requests, file replies, event streams and bodies through base/http and compares the
 * outcome, mostly as one string. Helpers such as parse, route and get fold a whole result into
 * that string, so that a table row can state everything expected of it. Handlers are run through
 * Call, which gives back the finished reply. Where it matters how much of a body was read, the
 * body comes from a source that counts what it hands out.
 */
#include "base/http/event_stream.h"
#include "base/http/router.h"
#include "base/http/static_files.h"
#include "base/http/testing/testing.h"
#include "base/os/file.h"
#include "base/testing/testing.h"

namespace tovak::http {
namespace {

using test::Call;
using test::Must;

// What a target is taken for: its path and query, or "refused".
std::string parse(std::string method, std::string_view target) {
  // The method has to be set before SetTarget, which judges the target by it: "*" passes for
  // OPTIONS and is refused for GET.
  Request request{.method = std::move(method)};
  if (!request.SetTarget(target)) return "refused";
  return fmt::format("{} ? {}", request.path, request.raw_query);
}

// Accepted rows show that escapes are undone in the path but kept in the query:
// "/a%20b/c%2Fd?x=1&y=%2F" gives "/a b/c/d" and "x=1&y=%2F". An absolute target without a path
// counts as "/". A target that starts with "%2F" is refused, although it would unescape to a
// slash.
TEST(Request, TakesATargetOnlyInTheFormsThatHaveOneMeaning) {
  const struct {
    const char *method, *target, *parse;
  } cases[] = {
      {"GET", "/a%20b/c%2Fd?x=1&y=%2F", "/a b/c/d ? x=1&y=%2F"},
      {"GET", "/a?b?c://h/d", "/a ? b?c://h/d"},
      {"GET", "//h/a", "//h/a ? "},
      {"GET", "http://h/a?x", "/a ? x"},
      {"GET", "HTTPS://h.example:8443/a%2Fb", "/a/b ? "},
      {"GET", "http://[::1]:80?x", "/ ? x"},
      {"GET", "http://h", "/ ? "},
      {"OPTIONS", "*", "* ? "},
      {"CONNECT", "h.example:443", " ? "},
      // What two readers could take two ways.
      {"GET", "x:/api/system/api/v1/diagnostics?://h/api/system/api/v1/config", "refused"},
      {"GET", "x:/a#://h/b", "refused"},
      {"GET", "%2Fapi%2Fsystem%2Fapi%2Fv1%2Fdiagnostics?aaaaaaaaaa/api/v1/config", "refused"},
      {"GET", "/a#/../b", "refused"},
      {"GET", "http://h/a#b", "refused"},
      {"GET", "ftp://h/a", "refused"},
      {"GET", "http:/a", "refused"},
      {"GET", "http:///a", "refused"},
      {"GET", "http://u@h/a", "refused"},
      {"GET", "http://h:x/a", "refused"},
      {"GET", "http://[::1/a", "refused"},
      {"GET", "h.example:443", "refused"},
      {"GET", "*", "refused"},
      {"CONNECT", "/a", "refused"},
      {"CONNECT", "h.example", "refused"},
      {"GET", "/%zz", "refused"},
      {"GET", "/a%00", "refused"},
  };
  for (const auto& [method, target, parsed] : cases) {
    EXPECT_EQ(parse(method, target), parsed) << method << " " << target;
  }
}

TEST(Request, SendsOnThePathThatWasReadEscapedAgain) {
  Request request{.method = "GET"};
  // The path is held unescaped, so "%2F" goes out as a plain slash. "?", "#" and "%" must be
  // escaped again, or the next reader would see a query, a fragment or an escape that was not in
  // the path. The bare space leaves as "%20", while the query keeps its own "%2F".
  ASSERT_OK(request.SetTarget("http://h/a%2Fb/%3F%23%25 c/?x=%2F&y"));
  EXPECT_EQ(request.OriginTarget(), "/a/b/%3F%23%25%20c/?x=%2F&y");
  // A second SetTarget replaces path and query together: nothing of "?x=%2F&y" is left in "/A".
  ASSERT_OK(request.SetTarget("/%41"));
  EXPECT_EQ(request.OriginTarget(), "/A");
}

// The route that took the target, or where it was sent instead.
std::string route(RouterOptions options, std::string_view target) {
  Router router(options);
  // Each handler replies with its own pattern, so the reply's body names the route that was
  // picked.
  for (const char* path : {"/api/", "/api/system/", "/api/system/check"}) {
    router.Handle(path, [path](Request&, ResponseWriter& reply) { reply.Write(path); });
  }
  const test::Reply reply = Call(router, "OPTIONS", target);
  return reply.status == 301 ? "-> " + reply.headers.Get("Location") : reply.body;
}

// A pattern that ends in a slash takes everything below it, and the longest one wins;
// "/api/systems" is not below "/api/system/" and falls to "/api/". For "//evil.example/" the
// redirect must start with a single slash, since a browser reads two as the start of another host.
TEST(Router, PicksTheMostSpecificRoute) {
  const struct {
    const char *target, *strict, *helpful;
  } cases[] = {
      {"/api/system/check", "/api/system/check", "/api/system/check"},
      {"/api/system/check/more", "/api/system/", "/api/system/"},
      {"/api/systems", "/api/", "/api/"},
      {"/api/system?x=1", "/api/", "-> /api/system/?x=1"},
      {"/api/system/../a%20b", "/api/system/", "-> /api/a%20b"},
      {"//evil.example/", "404 page not found\n", "-> /evil.example/"},
      {"/other", "404 page not found\n", "404 page not found\n"},
  };
  for (const auto& [target, strict, helpful] : cases) {
    // With default options the path is matched as it stands, dots and double slashes included; the
    // second call turns on both kinds of redirect.
    EXPECT_EQ(route({}, target), strict);
    EXPECT_EQ(route({.clean_paths = true, .redirect_prefixes = true}, target), helpful);
  }
}

TEST(StaticFiles, ServesRangesAndKnowsWhatIsCached) {
  const test::TempDir dir;
  dir.Write("app.js", "0123456789");
  // The same ten bytes, once from disk and once from memory, must be answered alike.
  const Handler handlers[] = {
      [&](Request& request, auto& reply) { ServeFile(request, reply, dir.path(), "app.js"); },
      [&](Request& request, auto& reply) { ServeContent(request, reply, "app.js", "0123456789"); },
  };
  for (const Handler& handler : handlers) {
    auto get = [&](Headers headers) {
      const test::Reply reply = Call(handler, {.method = "GET", .headers = std::move(headers)});
      // Without a Content-Range the space after the status stays, hence the "200 |" and "304 |"
      // below.
      return fmt::format("{} {}|{}", reply.status, reply.headers.Get("Content-Range"), reply.body);
    };
    // Positions count from 0 and include the end: of ten bytes, "7-" is 7 to 9, and "-2" is the
    // last two, 8 to 9.
    EXPECT_EQ(get({{"Range", "bytes=7-"}}), "206 bytes 7-9/10|789");
    EXPECT_EQ(get({{"Range", "bytes=-2"}}), "206 bytes 8-9/10|89");
    // The end is the largest 64-bit number, so adding one to it would wrap to 0. It has to be cut
    // to the last byte, 9.
    EXPECT_EQ(get({{"Range", "bytes=8-18446744073709551615"}}), "206 bytes 8-9/10|89");
    // The last byte is 9, so a start of 10 has nothing to send, and the reply names the size
    // instead. An end before its start, as in "5-1", is no range at all and is ignored.
    EXPECT_EQ(get({{"Range", "bytes=10-"}}), "416 bytes */10|invalid range\n");
    EXPECT_EQ(get({{"Range", "bytes=5-1"}}), "200 |0123456789");
    // The tag does not match the content, so the whole is sent: a client must not join a new part
    // to an old copy.
    EXPECT_EQ(get({{"Range", "bytes=7-"}, {"If-Range", "\"old\""}}), "200 |0123456789");
    const Headers whole = Call(handler, "GET", "/").headers;
    EXPECT_EQ(whole.Get("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(get({{"If-None-Match", whole.Get("ETag")}}), "304 |");
  }
}

TEST(StaticFiles, StaysBelowItsRoot) {
  const test::TempDir dir;
  dir.Write("root/sub/file", "public");
  // The secret lies beside the root and its path begins with the root's own, "root", so comparing
  // the two as plain text would let it through. The link lies inside the root but leads out of it.
  ASSERT_OK(os::Symlink(dir.Write("root-secret", "secret"), dir / "root/link"));
  const Handler handler = [&](Request& request, ResponseWriter& reply) {
    ServeFile(request, reply, dir / "root", request.path);
  };
  EXPECT_EQ(Call(handler, "GET", "/sub/file").body, "public");
  // Both spellings of the first path unescape to the same "/../root-secret". A directory and a
  // missing file get the same 404 as a way out.
  for (const char* target : {"/../root-secret", "/%2e%2e%2froot-secret", "/link", "/sub", "/no"}) {
    EXPECT_EQ(Call(handler, "GET", target).status, 404) << target;
  }
}

TEST(EventStream, FramesEvents) {
  const Handler handler = [](Request&, ResponseWriter& reply) {
    EventWriter events(reply);
    events.Comment("heartbeat");
    events.Send("ping", "connected");
    // An empty name writes no event line. A line break would end the field, so the text is sent as
    // two data lines, which a reader joins again.
    events.Send("", "a\nb");
  };
  EXPECT_EQ(Call(handler, "GET", "/").body,
            ": heartbeat\n\nevent: ping\ndata: connected\n\ndata: a\ndata: b\n\n");
}

TEST(EventStream, ReadsEventsHoweverTheyAreCutUp) {
  // Mixes all three line endings after a byte order mark. The bare "data" adds an empty line,
  // giving "é\n". "lost" has no data, so it is dropped and its name does not pass to the next
  // event. Only one space after the colon is removed, which leaves " b". "cut" lacks the blank
  // line that would complete it.
  const std::string stream =
      "\xEF\xBB\xBF"
      "event: a\r\ndata:é\r\ndata\r\n\r\n: note\n\nevent: lost\n\nid: 1\rdata:  b\r\rdata: cut";
  // One byte at a time splits the byte order mark, the two bytes of "é" and each "\r\n" between
  // reads; 4096 delivers the whole text at once. The reader's buffer must have room for the step.
  for (size_t step : {1, 3, 4096}) {
    auto source = [whole = Body(stream), step](std::span<char> buffer) mutable {
      return whole.Read(buffer.first(step));
    };
    EventReader reader(Body(std::move(source), std::nullopt));
    EXPECT_EQ(Must(reader.Next()), (Event{"a", "é\n"}));
    EXPECT_EQ(Must(reader.Next()), (Event{"", " b"}));
    EXPECT_EQ(Must(reader.Next()), std::nullopt);
  }
  // The byte 0xFF never occurs in UTF-8, and the read fails rather than pass it on.
  EXPECT_FALSE(EventReader("data: \xff\n\n").Next());
}

// A JSON text of `size` bytes that arrives in pieces, with its length announced or not. `taken`
// counts what was read of it.
Body streamed(size_t size, bool announced, size_t& taken) {
  // `taken` is also the position in the text, held by reference, so it must start at 0 and outlive
  // the body. The first and last bytes are quotes, which makes the text a JSON string of `size` -
  // 2 letters.
  auto source = [size, &taken](std::span<char> buffer) -> Result<size_t> {
    const size_t count = std::min(buffer.size(), size - taken);
    for (size_t i = 0; i < count; ++i) {
      const size_t at = taken + i;
      buffer[i] = at == 0 || at == size - 1 ? '"' : 'a';
    }
    taken += count;
    return count;
  };
  return Body(source, announced ? std::optional<uint64_t>(size) : std::nullopt);
}

TEST(Body, KeepsToItsLimit) {
  EXPECT_OK(Body("12345").ReadAll(5));
  EXPECT_EQ(test::ErrorOf(Body("123456").ReadAll(5)), "http: body too large");
  size_t taken = 0;
  // The announced 6 is over the limit of 5, so the source is never called and `taken` stays 0.
  EXPECT_EQ(test::ErrorOf(streamed(6, true, taken).ReadAll(5)), "http: body too large");
  EXPECT_EQ(taken, 0);
}

TEST(LimitBody, RefusesWhatTheRouteCannotNeedWithoutReadingOn) {
  // Twice the default, so that the rows answered 200 also show that ReadJson took the raised
  // limit.
  constexpr size_t kLimit = 2 * Body::kDefaultLimit;
  const Handler handler = [](Request& request, ResponseWriter& reply) {
    if (!LimitBody(request, reply, kLimit)) return;
    auto text = request.ReadJson<std::string>();
    if (!text) return reply.Error(400, text.error().message());
    reply.Json(200, {{"size", text->size()}});
  };
  const struct {
    size_t size;
    bool announced;
    int status;
    // An upper bound on the bytes drawn from the source. Without an announced length, one byte
    // past the limit is enough to tell that the body is too large, even when 64 MiB would follow.
    size_t most_read;
  } cases[] = {
      {kLimit, true, 200, kLimit},        {kLimit + 1, true, 413, 0},
      {kLimit, false, 200, kLimit},       {kLimit + 1, false, 413, kLimit + 1},
      {64 << 20, false, 413, kLimit + 1},
  };
  for (const auto& [size, announced, status, most_read] : cases) {
    SCOPED_TRACE(fmt::format("{} bytes, announced {}", size, announced));
    size_t taken = 0;
    Request request = test::MakeRequest("POST", "/api/scope");
    request.body = streamed(size, announced, taken);
    const test::Reply reply = Call(handler, std::move(request));
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.body, status == 200 ? fmt::format("{{\"size\":{}}}\n", size - 2)
                                        : "Request body too large\n");
    EXPECT_LE(taken, most_read);
  }

  // A body that breaks off is the handler's to answer, as without a limit.
  Request request = test::MakeRequest("POST", "/api/scope");
  request.body = Body([](std::span<char>) -> Result<size_t> { return Fail("connection reset"); },
                      std::nullopt);
  EXPECT_EQ(Call(handler, std::move(request)).body, "connection reset\n");
}

TEST(LimitBody, LeavesReadJsonToTheDefaultWithoutIt) {
  // Spaces alone are not a JSON value either; the expected error shows that the size is judged
  // before the text is parsed.
  Request request = test::MakeRequest("POST", "/", std::string(Body::kDefaultLimit + 1, ' '));
  EXPECT_EQ(test::ErrorOf(request.ReadJson<json::Value>()), "http: body too large");
}

}  // namespace
}  // namespace tovak::http
