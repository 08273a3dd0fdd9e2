#include "backend/pkg/supervisor/polling/polling.h"

#include "backend/pkg/launcherlog/testing/capture.h"
#include "backend/pkg/supervisor/testing/package_service.h"
#include "base/testing/testing.h"

namespace tovak::supervisor {
namespace {

struct PollingTest : ::testing::Test {
  // Lets `delay` pass and returns once the poll that this brings has asked what runs.
  void Poll(Duration delay) {
    int before = polls;
    ASSERT_TRUE(clock.AwaitTimer(delay));
    clock.Advance(delay);
    ASSERT_TRUE(test::Eventually([&] { return polls > before; }));
  }

  test::LogCapture log;
  FakeClock clock;
  test::PackageService cloud;
  packageclient::Client client{cloud.url()};
  std::atomic<int> polls = 0, announced = 0;
  TextProvider current = [this] { return polls++, "old"; };
  OnNewBuild on_new = [this](const Context&, const PackageMetadata&) { announced++; };
};

TEST_F(PollingTest, TheMainComponentIsAnnouncedAtEveryPoll) {
  cloud.Publish("qg", "2", "x");
  {
    MainComponentVersionService service(client, clock);
    service.StartPolling({}, "qg", current, on_new, 5min);
    Poll(10s);
    Poll(290s);
  }
  EXPECT_EQ(announced, 2);
}

TEST_F(PollingTest, TheLauncherIsAnnouncedOnceForEachBuild) {
  cloud.Publish("launcher", "2", "x");
  {
    LauncherVersionService service(client, clock);
    service.StartPolling({}, current, on_new, 5min);
    Poll(10s);
    Poll(290s);
    cloud.Publish("launcher", "3", "y");
    Poll(5min);
  }
  EXPECT_EQ(announced, 2);
}

TEST_F(PollingTest, SubComponentsArePolledWithOrWithoutACredential) {
  VersionService service(client, clock);
  EXPECT_EQ(test::ErrorOf(service.GetSubComponentMetadata({}, "a", "1", "Bearer t")),
            "unexpected status code: 404");
  EXPECT_EQ(cloud.seen().back().headers.Get("Authorization"), "Bearer t");

  cloud.Publish("a", "1", "x");
  TaskGroup poller;
  poller.Go([&](const Context& ctx) {
    service.PollSubComponent(ctx, {"a", [] { return "1"; }, [] { return ""; }, current, on_new},
                             5min);
  });
  Poll(5min);
  poller.Stop();
  EXPECT_EQ(announced, 1);
  EXPECT_FALSE(cloud.seen().back().headers.Has("Authorization"));
}

TEST(VersionPollInterval, TakesOnlyAPositiveDuration) {
  for (const auto& [setting, expected] : std::map<std::string, Duration>{
           {"30s", 30s}, {"", 5min}, {"0s", 5min}, {"-5m", 5min}, {"5", 5min}}) {
    test::ScopedEnv env("LAUNCHER_VERSION_POLL_INTERVAL", setting);
    EXPECT_EQ(VersionPollInterval(5min), expected) << setting;
  }
}

}  // namespace
}  // namespace tovak::supervisor
