#include "backend/pkg/affinity/affiner.h"
#include "backend/pkg/affinity/fragile_dialer.h"
#include "backend/pkg/launcherlog/testing/capture.h"
#include "base/http/testing/testing.h"
#include "base/testing/testing.h"
#include "core/pkg/buildsettings/settings.h"

namespace tovak::affinity {
namespace {

using test::ErrorOf;
using test::Must;

const Result<void> kRejected = Fail("read: remote error: tls: expired certificate");
const Result<void> kBroken = Fail("broken");

TEST(Affinity, NamesTheServiceBesideTheEdge) {
  EXPECT_EQ(Addr("192.0.2.1"), buildsettings::kDefaultAffinityHost);
  EXPECT_EQ(Addr("tcp.a.test"), "affinity.a.test");
  EXPECT_EQ(Addr("affinity.a.test"), "affinity.a.test");
  EXPECT_EQ(Addr("localhost"), "affinity.localhost");
}

TEST(Affinity, RetriesALookUpAndWaitsLongAfterACertificateError) {
  const test::LogCapture log;
  std::atomic<int> calls = 0;
  const test::HttpServer service(
      [&](http::Request&, http::ResponseWriter& reply) {
        reply.Json(++calls == 1 ? 503 : 200, json::Value("192.0.2.1:443"));
      },
      {.tls = true, .certificate = test::SelfSigned({"affinity.a.test"})});
  const net::TlsOptions tls{.roots_pem = service.certificate_pem()};
  Affiner affiner(service.address(), "tcp.a.test:443", tls, SystemClock());
  EXPECT_EQ(Must(affiner.GetAddress({})), "192.0.2.1:443");
  EXPECT_TRUE(log.Has("bad response. status code: 503, retrying in 0."));

  FakeClock clock;
  Affiner misnamed(service.address(), "tcp.b.test", tls, clock);
  TaskGroup tasks;
  tasks.Go([&](const Context& ctx) {
    EXPECT_EQ(ErrorOf(misnamed.GetAddress(ctx)), "context canceled");
  });
  EXPECT_TRUE(clock.AwaitTimer(30s));
}

TEST(LogThrottle, CountsWhatItHeldBack) {
  FakeClock clock;
  LogThrottle throttle(clock);
  EXPECT_EQ(throttle.ShouldLog("a"), "");
  EXPECT_EQ(throttle.ShouldLog("a"), std::nullopt);
  clock.Advance(60s);
  EXPECT_EQ(throttle.ShouldLog("a"), " (repeated 2 times)");
  EXPECT_EQ(throttle.ShouldLog("a"), std::nullopt);
  EXPECT_EQ(throttle.ShouldLog("b"), "");
}

TEST(CertRejectionWatcher, FiresOnlyForALongUnbrokenRun) {
  using Steps = std::vector<std::pair<Duration, Result<void>>>;
  const auto firings = [](const Steps& steps) {
    FakeClock clock;
    std::atomic<int> fired = 0;
    {
      CertRejectionWatcher watcher([&] { ++fired; }, clock);
      for (const auto& [pause, outcome] : steps) {
        clock.Advance(pause);
        watcher.Observe(outcome);
      }
    }
    return fired.load();
  };
  EXPECT_EQ(firings(Steps(2, {1h, kRejected})), 0);
  EXPECT_EQ(firings(Steps(3, {59s, kRejected})), 0);
  EXPECT_EQ(firings(Steps(12, {60s, kRejected})), 1);
  EXPECT_EQ(firings(Steps(13, {60s, kRejected})), 2);
  EXPECT_EQ(firings({{0s, kRejected}, {1h, kRejected}, {0s, kBroken}, {0s, kRejected}}), 1);
  EXPECT_EQ(firings({{0s, kRejected}, {1h, kRejected}, {0s, {}}, {0s, kRejected}}), 0);
}

struct FragileDialerTest : testing::Test {
  // How many errors, `pause` apart, make the dialer give up.
  int errorsBorne(Duration pause) {
    int count = 0;
    for (; !dialer.context().Done() && count < 100; ++count, clock.Advance(pause)) {
      dialer.Report(kBroken);
    }
    return count;
  }

  test::LogCapture log;
  FakeClock clock;
  LogThrottle throttle{clock};
  CertRejectionWatcher watcher{nullptr, clock};
  ErrorBucket bucket{{5, 5s}, clock};
  FragileDialer dialer{{}, test::UnusedAddress(), {clock, throttle, watcher, &bucket}};
};

TEST_F(FragileDialerTest, GivesUpAfterABurst) {
  EXPECT_EQ(errorsBorne(100ms), 6);
  EXPECT_TRUE(log.Has("too many errors (rate)"));
}

TEST_F(FragileDialerTest, GivesUpAfterAMinuteWithoutSuccess) {
  dialer.Report(kBroken);
  clock.Advance(1h);
  dialer.Report({});
  EXPECT_EQ(errorsBorne(10s), 8);
  EXPECT_TRUE(log.Has("too many errors (time)"));
}

TEST_F(FragileDialerTest, WaitsBeforeEachDialWhileFailing) {
  dialer.Report(kRejected);
  TaskGroup tasks;
  tasks.Go([&](const Context&) { EXPECT_FALSE(dialer.DialDestinationContext()); });
  EXPECT_TRUE(clock.AwaitTimer(30s));
  EXPECT_FALSE(log.Has("connection refused"));
  clock.Advance(30s);
  EXPECT_TRUE(test::Eventually([&] { return log.Has("connection refused"); }));
  EXPECT_TRUE(clock.AwaitTimers(1));
  dialer.Cancel();
}

}  // namespace
}  // namespace tovak::affinity
