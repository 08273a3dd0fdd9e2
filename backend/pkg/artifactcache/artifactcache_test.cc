#include "backend/pkg/artifactcache/artifactcache.h"

#include "base/crypto/hash.h"
#include "base/http/testing/testing.h"
#include "base/testing/testing.h"
#include "base/text/text.h"

namespace tovak::artifactcache {
namespace {

using test::ErrorOf;
using testing::StartsWith;

TEST(DownloadTest, ACutDownloadResumes) {
  test::HttpServer server([](http::Request& request, http::ResponseWriter& reply) {
    if (request.headers.Get("Range") == "bytes=4-") {
      reply.headers().Set("Content-Range", "bytes 4-9/10");
      return reply.Send(206, "text/plain", "456789");
    }
    reply.headers().Set("Content-Length", "10");
    reply.Write("0123");
    reply.Flush();
  });
  test::TempDir dir;
  std::vector<std::pair<int64_t, int64_t>> reports;
  auto fetch = [&] {
    reports.clear();
    return DownloadWithOptions(
        {}, nullptr, server.url("/"), dir / "cache/f",
        [&](int64_t done, int64_t total) { reports.emplace_back(done, total); });
  };

  EXPECT_THAT(ErrorOf(fetch()), StartsWith("failed to write file: "));
  EXPECT_FALSE(dir.Has("cache/f"));
  EXPECT_EQ(PartialSize(dir / "cache/f"), 4);
  EXPECT_THAT(reports, testing::ElementsAre(testing::Pair(0, 10), testing::Pair(4, 10)));

  ASSERT_OK(fetch());
  EXPECT_EQ(dir.Read("cache/f"), "0123456789");
  EXPECT_EQ(PartialSize(dir / "cache/f"), 0);
  EXPECT_THAT(reports, testing::ElementsAre(testing::Pair(4, 10), testing::Pair(10, 10)));
}

TEST(DownloadTest, AnswersToAResume) {
  const std::string none = "<missing>";
  const struct {
    int status;
    std::string range, error, partial, destination;
  } cases[] = {
      {200, "", "no error", none, "new"},
      {206, "bytes 4-6/*", "no error", none, "old-new"},
      {206, "bytes 4-6", "no error", none, "old-new"},
      {206, "bytes 4-6/20", "failed to write file: unexpected EOF", "old-new", none},
      {206, "bytes 0-2/7",
       R"(server answered 206 with unexpected Content-Range "bytes 0-2/7" for offset 4; )"
       "partial discarded",
       none, none},
      {206, "bytes -6/7", "server answered 206 with unexpected", none, none},
      {416, "", "server rejected resume at offset 4 (416); partial discarded", none, none},
      {503, "", "download returned status 503", "old-", none},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(fmt::format("{} {}", each.status, each.range));
    test::HttpServer server([&](http::Request&, http::ResponseWriter& reply) {
      reply.headers().Set("Content-Range", each.range);
      reply.Send(each.status, "text/plain", "new");
    });
    test::TempDir dir;
    dir.Write("f.tmp", "old-");
    EXPECT_THAT(ErrorOf(Download({}, nullptr, server.url("/"), dir / "f")), StartsWith(each.error));
    EXPECT_EQ(dir.Read("f.tmp"), each.partial);
    EXPECT_EQ(dir.Read("f"), each.destination);
  }
}

TEST(DownloadTest, AnEmptyPartialFileIsNoResume) {
  test::HttpServer server([](http::Request& request, http::ResponseWriter& reply) {
    if (request.headers.Has("Range")) return reply.Send(206, "text/plain", "part");
    reply.Send(200, "text/plain", "whole");
  });
  test::TempDir dir;
  dir.Write("f.tmp", "");
  ASSERT_OK(Download({}, nullptr, server.url("/"), dir / "f"));
  EXPECT_EQ(dir.Read("f"), "whole");
}

TEST(DownloadTest, GivesUpOnASilentServer) {
  for (auto [sent, stage] : {std::pair{4, "failed to write file"}, {0, "download failed"}}) {
    test::HttpServer server([&](http::Request& request, http::ResponseWriter& reply) {
      if (sent > 0 && reply.Write("data")) reply.Flush();
      request.ctx.Wait();
    });
    test::TempDir dir;
    FakeClock clock;
    TaskGroup time;
    time.Go([&](const Context&) {
      ASSERT_TRUE(test::Eventually([&] { return PartialSize(dir / "f") == sent; }));
      for (int tick = 0; tick < 25; ++tick) {
        ASSERT_TRUE(clock.AwaitTimer(5s));
        clock.Advance(5s);
      }
    });
    EXPECT_EQ(ErrorOf(DownloadWithOptions({}, nullptr, server.url("/"), dir / "f", {}, clock)),
              fmt::format("{}: transfer stalled: no data received for 2m0s", stage));
    EXPECT_EQ(PartialSize(dir / "f"), sent);
  }
}

TEST(VerifyTest, ComparesExactly) {
  test::TempDir dir;
  std::string path = dir.Write("f", "x"), hash = crypto::Sha256Hex("x");
  EXPECT_OK(VerifySHA256({}, path, hash));
  EXPECT_EQ(ErrorOf(VerifySHA256({}, path, text::ToUpper(hash))),
            fmt::format("expected {}, got {}", text::ToUpper(hash), hash));
  EXPECT_EQ(ErrorOf(VerifySHA256({}, path, "")), "missing expected sha256");
  EXPECT_THAT(ErrorOf(VerifySHA256({}, dir / "g", hash)), StartsWith("compute hash: open "));
}

}  // namespace
}  // namespace tovak::artifactcache
