#include "backend/pkg/setup/progress_streams.h"

#include <memory>

#include "backend/pkg/setup/packages/package_service.h"
#include "backend/pkg/setup/testing/fixture.h"
#include "base/archive/testing/builder.h"
#include "base/crypto/hash.h"
#include "base/net/socket.h"

namespace tovak::setup {
namespace {

using test::Must;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Package downloads that stall after their first byte until the test ends, so that each stream
// stays open for as long as its client does.
class ProgressStreams : public test::SetupTest {
 protected:
  ProgressStreams() {
    OnCloud(kMetadataPath, [storage = storage_](http::Request&, http::ResponseWriter& reply) {
      reply.Json(200, PackageMetadataResponse{.component = "ovix",
                                              .version = "1.0",
                                              .architecture = "x86_64",
                                              .sha256 = crypto::Sha256Hex(storage->package),
                                              .size_compressed = std::ssize(storage->package)});
    });
    OnCloud(kMainDownloadURLPath, 200, R"({"download_url":"https://s3.example/p?sig=1"})");
    OnCloud("/p", [storage = storage_](http::Request& request, http::ResponseWriter& reply) {
      reply.Write(storage->package.substr(0, 1));
      reply.Flush();
      (void)storage->resume.Wait(request.ctx);
      reply.Write(storage->package.substr(1));
    });
  }
  ~ProgressStreams() override { resume_.Fire(); }

  // A download that `browser` follows, on a connection of its own. Empty names no browser.
  net::Socket Follow(std::string_view browser) {
    net::Socket socket = Must(net::DialTcp({}, server_.address()));
    const std::string named = browser.empty() ? "" : fmt::format("&browser={}", browser);
    Must(socket.Write({}, fmt::format("GET /api/package/download?component=ovix{} HTTP/1.1\r\n"
                                      "Host: appliance\r\n\r\n",
                                      named)));
    return socket;
  }

  // Waits until the download of that many streams has begun.
  bool Started(size_t streams) {
    return test::Eventually([&] { return starts() == streams; });
  }
  size_t starts() const { return Count(log_.text(), "Starting SSE download"); }
  size_t Held(std::string_view browser) const { return service_.progress_streams().Held(browser); }

  // The status of a request that is the last on its connection.
  std::string Ask(std::string_view target) {
    net::Socket socket = Must(net::DialTcp({}, server_.address()));
    Must(socket.Write(
        {},
        fmt::format("GET {} HTTP/1.1\r\nHost: appliance\r\nConnection: close\r\n\r\n", target)));
    return test::ReadHead(socket).substr(0, 12);
  }

  // The lines logged at a level that is on by default.
  size_t LoudLines() const {
    const std::string text = log_.text();
    return std::ranges::count(text, '\n') - Count(text, "[DEBUG] ");
  }
  static size_t Count(std::string_view text, std::string_view part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != npos; at = text.find(part, at + 1)) ++count;
    return count;
  }

  static constexpr size_t npos = std::string::npos;
  // The stand-in storage's package, and what lets it send the rest: the cloud's handlers keep them,
  // since the cloud, and a handler still at work, outlive this fixture's own members.
  struct Storage {
    const std::string package = test::TarGz({{"software/ovix/1.0/schema.yaml", "{}"}});
    const Signal resume;
  };
  const std::shared_ptr<const Storage> storage_ = std::make_shared<const Storage>();
  const Signal& resume_ = storage_->resume;
  test::HttpServer server_{
      [this](http::Request& request, http::ResponseWriter& reply) { router_(request, reply); }};
};

TEST_F(ProgressStreams, ABrowserHoldsThreeAndIsToldToAskAgainForMore) {
  // Many at once, as from the tabs of a browser that has lost count among them. Every one is
  // answered at once: those refused, and those served, which then hear no record while their
  // download stalls.
  std::vector<net::Socket> asked;
  for (int i = 0; i < 30; ++i) asked.push_back(Follow("tab-profile"));
  std::map<std::string, int> answers;
  for (net::Socket& socket : asked) {
    const std::string head = test::ReadHead(socket);
    if (head.starts_with("HTTP/1.1 503")) {
      EXPECT_THAT(head, HasSubstr("Retry-After: 1"));
      ++answers["refused"];
    } else {
      EXPECT_THAT(head, AllOf(StartsWith("HTTP/1.1 200"),
                              HasSubstr("Content-Type: text/event-stream"), EndsWith("\r\n\r\n")));
      ++answers["streamed"];
    }
  }
  EXPECT_EQ(answers, (std::map<std::string, int>{{"refused", 27}, {"streamed", 3}}));
  ASSERT_TRUE(Started(3));
  EXPECT_EQ(Held("tab-profile"), 3);

  // Other browsers, and clients that name none, have streams of their own.
  std::vector<net::Socket> others;
  others.push_back(Follow("other-profile"));
  others.push_back(Follow(""));
  ASSERT_TRUE(Started(5));
  EXPECT_EQ(starts(), 5) << "no refused stream started anything";
  EXPECT_EQ(Held("tab-profile"), 3);
  EXPECT_EQ(Held("other-profile"), 1);
}

TEST_F(ProgressStreams, AStreamIsGivenBackHoweverItEnds) {
  std::vector<net::Socket> held;
  for (int i = 0; i < 3; ++i) held.push_back(Follow("tab-profile"));
  ASSERT_TRUE(Started(3));

  // A client that hangs up, and one whose connection breaks, give their place back.
  held[0].Shutdown();
  held.erase(held.begin());
  ASSERT_TRUE(test::Eventually([&] { return Held("tab-profile") == 2; }));
  held.push_back(Follow("tab-profile"));
  ASSERT_TRUE(Started(4));
  EXPECT_EQ(Held("tab-profile"), 3);
  held.erase(held.begin());
  ASSERT_TRUE(test::Eventually([&] { return Held("tab-profile") == 2; }));

  // So do streams that end by themselves, and a browser that holds none is forgotten.
  resume_.Fire();
  ASSERT_TRUE(test::Eventually([&] { return Held("tab-profile") == 0; }));
  for (net::Socket& socket : held) EXPECT_THAT(test::ReadHead(socket), StartsWith("HTTP/1.1 200"));
  EXPECT_EQ(service_.progress_streams().Browsers(), 0);
}

TEST_F(ProgressStreams, ANameThatIsNoBrowsersIsRefusedBeforeAnythingStarts) {
  for (const std::string& name : {std::string(65, 'a'), std::string("a%20b"), std::string("%00")}) {
    net::Socket socket = Follow(name);
    EXPECT_THAT(test::ReadHead(socket), StartsWith("HTTP/1.1 400")) << name;
  }
  EXPECT_EQ(starts(), 0);
  EXPECT_EQ(service_.progress_streams().Browsers(), 0);
  // The longest name that is one is counted.
  net::Socket longest = Follow(std::string(64, 'a'));
  ASSERT_TRUE(Started(1));
  EXPECT_EQ(Held(std::string(64, 'a')), 1);
}

TEST_F(ProgressStreams, HoweverManyRequestsComeTheirShareIsLoggedOnlyWhenAskedFor) {
  std::vector<net::Socket> held;
  for (int i = 0; i < 3; ++i) held.push_back(Follow("tab-profile"));
  // Once they share one stalled transfer, the streams say nothing more until it ends.
  ASSERT_TRUE(test::Eventually([&] {
    const std::string text = log_.text();
    return Count(text, "Got metadata") == 3 && Count(text, "already under way") == 2;
  }));
  const size_t before = LoudLines();
  for (int i = 0; i < 100; ++i) {
    // Counted, then answered 400 by the route; refused for want of room; not a browser's name.
    EXPECT_EQ(Ask(fmt::format("/api/package/download?browser=tab-{}", i)), "HTTP/1.1 400");
    EXPECT_EQ(Ask("/api/package/download?component=ovix&browser=tab-profile"), "HTTP/1.1 503");
    EXPECT_EQ(Ask("/api/wizard/launch?browser=a%20b"), "HTTP/1.1 400");
  }
  EXPECT_EQ(LoudLines(), before) << log_.text();
  EXPECT_EQ(Count(log_.text(), "progress streams is refused another"), 100);
  EXPECT_EQ(service_.progress_streams().Browsers(), 1);
}

}  // namespace
}  // namespace tovak::setup
