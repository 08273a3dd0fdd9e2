#include "tolvi/src/operating/maintenance/schedule.h"
#include "tolvi/src/operating/testing/dashboard.h"
#include "tolvi/src/operating/texts.h"

namespace tovak::tolvi::operating::maintenance {
namespace {

using enum term::KeyCode;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

const std::string kApplyNow = "POST /api/appliance/upgrades/apply-now";

TEST(MaintenanceTab, AppliesPendingUpdatesOnlyWhenConfirmed) {
  Dashboard d;
  d.open('4');
  EXPECT_TRUE(d.screen.shows("window: Sun 02:00-04:00 UTC (Sun 07:30-09:30 Asia/Kolkata)"));
  EXPECT_THAT(d.row_with("b77"), HasSubstr("OS updates 3.21 b77 Pending"));

  d.keys({'A', '1'});
  EXPECT_TRUE(d.screen.shows("Apply 1 pending appliance update?"));
  EXPECT_NE(d.screen.cell_of("Available Updates").background(),
            d.screen.cell_of("Maintenance window").background());
  d.keys({kEnter, 'y'});
  EXPECT_THAT(d.changes(), IsEmpty());

  d.keys({'a', kTab, kEnter});
  EXPECT_THAT(d.changes(), ElementsAre(kApplyNow));
  d.korvend.reply("GET /api/appliance/upgrades", R"({"apply_now": {"armed": true},
      "upgrades": [{"phase": "pending", "apply_now": true}]})");
  d.tick();
  EXPECT_THAT(d.row_with("Pending now"), HasSubstr("— — — Pending now"));

  d.korvend.reply("GET /api/maintenance", "going down", 503);
  d.tick(5s);
  EXPECT_FALSE(d.screen.shows("going down"));
}

TEST(MaintenanceTab, AFailureIsNeverShownAsGoodNews) {
  Dashboard d(false);
  d.korvend.reply("GET /api/maintenance", "no supervisor", 503);
  d.open('2');
  d.advance();  // The error stays while the next attempt runs.
  EXPECT_TRUE(d.screen.shows("no supervisor"));
  EXPECT_TRUE(d.screen.shows("Maintenance window: —"));
  EXPECT_FALSE(d.screen.shows("System is up to date"));

  ASSERT_TRUE(d.settle());
  d.korvend.reply("GET /api/maintenance", R"({"config": {"schedule": null}})");
  d.tick();
  EXPECT_FALSE(d.screen.shows("no supervisor"));
  EXPECT_TRUE(d.screen.shows("Maintenance window: Disabled"));
  EXPECT_TRUE(d.screen.shows("System is up to date"));
}

TEST(MaintenanceTab, AFailedApplyIsShown) {
  Dashboard d(true, 80, 24);
  d.korvend.reply(kApplyNow, "", 404);
  d.open('4');
  d.press('a');
  d.click("Apply now");
  EXPECT_TRUE(d.await("Resource not found."));
}

TEST(Schedule, InUtcAndInLocalTime) {
  const term::ScopedMode mode(term::TerminalMode::kBasic);
  const struct {
    MaintenanceWindow window;
    int offset_hours;
    std::string utc, local;
  } cases[] = {
      {{{0}, "02:00", "04:00"}, -5, "Sun 02:00-04:00 UTC", "Sat 21:00-23:00 UTC-05:00"},
      {{{5, 6, 6}, "23:00", "1:5:9"},
       2,
       "Fri, Sat, Sat 23:00-1:5:9 UTC",
       "Sun, Sat 01:00-03:05 UTC+02:00"},
      {{{6, 5, 4, 3, 2, 1, 0}, "0:0", "1:0"},
       -1,
       "Every day 0:0-1:0 UTC",
       "Every day 23:00-00:00 UTC-01:00"},
      {{{9}, "02:00", "04:00"}, 1, " 02:00-04:00 UTC", "- 03:00-05:00 UTC+01:00"},
      {{{}, "24:00", "04:00"}, 1, "- 24:00-04:00 UTC", ""},
      {{{1}, "02:00", " "}, 1, "Mon 02:00-- UTC", ""},
  };
  for (const auto& [window, offset_hours, utc, local] : cases) {
    EXPECT_EQ(schedule_summary({&window, 1}), utc);
    EXPECT_EQ(local_window_summary(window, offset_hours * 3600, "").value_or(""), local);
  }
  EXPECT_EQ(schedule_local_summary({&cases[0].window, 1}, "UTC", Time::Unix(0)), std::nullopt);
  for (auto name : {"../zoneinfo/Asia/Tokyo", "/usr/share/zoneinfo/Asia/Tokyo", "Mars/Base"}) {
    EXPECT_FALSE(configured_zone(name)) << name;
  }
}

}  // namespace
}  // namespace tovak::tolvi::operating::maintenance
