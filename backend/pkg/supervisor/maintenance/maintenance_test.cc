#include "backend/pkg/supervisor/maintenance/maintenance.h"

#include "backend/pkg/launcherlog/testing/capture.h"
#include "base/testing/testing.h"

namespace tovak::supervisor {
namespace {

using test::Must;

const Time kSunday = *Time::Parse("2026-01-04T00:00:00Z");

struct MaintenanceTest : ::testing::Test, ApplianceUpgradeGate {
  MaintenanceTest() { service.SetApplianceUpgradeGate(this); }
  bool AnyInFlight() override { return in_flight; }

  void Register(const std::string& component, const std::string& version) {
    service.RegisterPendingUpgrade(component, version, "",
                                   [=, this](const Context&) { ran.TrySend(component + version); });
  }

  test::LogCapture log;
  test::TempDir dir;
  FakeClock clock{kSunday};
  std::atomic<bool> in_flight = false;
  Channel<std::string> ran{10};
  std::unique_ptr<db::Database> db = Must(db::Database::New(dir / "db"));
  Events events{*db, clock};
  MaintenanceService service{*db, events, clock};
};

TEST_F(MaintenanceTest, Windows) {
  struct {
    MaintenanceWindow window;
    Duration since_sunday;
    bool open;
  } cases[] = {
      {{{0}, "02:00", "04:00"}, 2h, true},    {{{0}, "02:00", "04:00"}, 4h, false},
      {{{0}, "22:00", "02:00"}, 90min, true}, {{{0}, "22:00", "02:00"}, 23h, true},
      {{{0}, "22:00", "02:00"}, 25h, false},  {{{0}, "08:00", "08:00"}, 7h, true},
      {{{1}, "9:5 am", "24:00"}, 47h, true},  {{{7}, "00:00", "24:00"}, 1h, false},
      {{{0}, "8am", "24:00"}, 12h, false},    {{{0}, "2000000000:00", "1:"}, 0h, false},
  };
  for (const auto& c : cases) {
    clock.Set(kSunday + c.since_sunday);
    ASSERT_OK(service.UpdateConfig(true, {{{0, 1}, "bad", "worse"}, c.window}));
    EXPECT_EQ(service.IsUpgradeAllowed(), c.open)
        << json::Write(c.window) << FormatDuration(c.since_sunday);
  }
}

TEST_F(MaintenanceTest, ManualModeOverridesTheScheduleButNotAnApplianceUpgrade) {
  EXPECT_EQ(json::Write(Must(service.GetConfig())),
            R"({"enabled":true,"schedule":[{"days":[0],"start":"02:00","end":"04:00"}],)"
            R"("manual_mode_active":false,"updated_at":"0001-01-01T00:00:00Z"})");
  clock.Set(kSunday + 3h);
  ASSERT_OK(service.UpdateConfig(false, Must(service.GetConfig()).schedule));
  EXPECT_TRUE(service.IsInScheduledWindow());
  Register("qg", "2");
  EXPECT_EQ(service.GetPendingUpgrades().size(), 1u);

  ASSERT_OK(service.ActivateManualMode());
  EXPECT_EQ(ran.Receive(), "qg2");
  EXPECT_TRUE(service.IsUpgradeAllowed());
  EXPECT_FALSE(Must(service.GetConfig()).enabled);
  EXPECT_TRUE(Must(service.GetConfig()).manual_mode_activated_at);
  in_flight = true;
  EXPECT_FALSE(service.IsUpgradeAllowed());
  in_flight = false;
  ASSERT_OK(service.DeactivateManualMode());
  EXPECT_FALSE(service.IsUpgradeAllowed());
}

TEST_F(MaintenanceTest, PendingUpgradesRunByOverrideOrWhenTheWindowOpens) {
  using enum TriggerUpgradeNowResult;
  auto feed = events.SubscribeMaintenanceEvents();
  Register("qg", "2");
  Register("qg", "3");
  Register("sub", "1");
  EXPECT_EQ(feed->TryReceive()->pending_upgrades.size(), 1u);

  in_flight = true;
  EXPECT_EQ(service.TriggerUpgradeNow("sub"), kBlockedByApplianceUpgrade);
  in_flight = false;
  EXPECT_EQ(service.TriggerUpgradeNow("sub"), kStarted);
  EXPECT_EQ(service.TriggerUpgradeNow("sub"), kNotFound);
  EXPECT_EQ(ran.Receive(), "sub1");

  service.StartWatcher({});
  ASSERT_TRUE(clock.AwaitTimer(60s));
  clock.Advance(2h);
  EXPECT_EQ(ran.Receive(), "qg3");
  service.Stop();
  EXPECT_EQ(ran.size(), 0u);
  EXPECT_TRUE(service.GetPendingUpgrades().empty());
}

}  // namespace
}  // namespace tovak::supervisor
