/*
 * Drives the tab through a test dashboard: replies go in, tick moves the clock, and the text drawn
 * on the screen is checked, so fetching, formatting and layout are covered together. Replies that
 * a test does not set come from the dashboard's defaults. The last three tests call the
 * formatting, bar and wrapping functions directly, without a dashboard.
 */
#include "tolvi/src/operating/overview/view.h"
#include "tolvi/src/operating/testing/dashboard.h"

namespace tovak::tolvi::operating::overview {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

TEST(Overview, ShowsWhatKorvendAndVozidaReport) {
  Dashboard d;
  d.tick();
  // The first text finds a row on the screen, the second must occur in it. The disk holds 250 of
  // 200 GB, because its percentage, unlike those of CPU and memory, may pass 100.
  const std::pair<const char*, const char*> rows[] = {
      {"Quillon", "Quillon Gateway v2.4.1 OS v3.20.5 Appliance v1.8.0"},
      {"4711", "qg [Running] 1m 4711 2.4.1"},
      {"CPU:", " 12.0%"},
      {"Memory:", "2.0 / 8 GB (25.0%)"},
      {"Disk:", "█ 250 / 200 GB (125%)"},
      {"Uptime:", "2 Days, 2 Hours, 0 Minutes"},
      {"I/O:", "Net ↑ 0.00 ↓ 0.00 MB/s | Disk R 1.50 W 0.00 MB/s"},
      {"ens3", "Network Interface ens3 UP"},
      {"IP Address", "IP Address 10.0.0.77/24 —"},
      {"10.0.0.1", "Gateway 10.0.0.1 DOWN"},
      {"DNS", "DNS 8.8.8.8, 1.1.1.1 —"},
      {"Ntp", "Ntp — UP"},
      {"WARNING", "WARNING Appliance Core Disk is full Mar 5 8:05 AM"},
      {"v9.0", "Launcher v9.0 0123456789ab Pending"},
      {"OS updates", "OS updates v3.21 fedcba987654... Pending"},
  };
  for (auto [key, row] : rows) EXPECT_THAT(d.row_with(key), HasSubstr(row));
  EXPECT_FALSE(d.screen.shows("Proxy"));
}

TEST(Overview, SortsComponentsAndTakesTheUptimeFromTheOldest) {
  Dashboard d;
  d.korvend.reply("GET /api/process/status", R"({"status": "stopped",
      "process": {"started_at": ""}, "installation": {"component": "Custom-X"}})");
  d.korvend.reply("GET /api/components/status", R"({"components": [
      {"name": "beta", "state": "NOT_INSTALLED", "started_at": "2030-03-05T09:00:00Z"},
      {"name": "alpha", "state": "waiting_for_info", "started_at": "2030-03-05T08:59:00Z"},
      {"name": "x", "display_name": "Alpha", "state": "failed", "pid": null}]})");
  d.korvend.reply("GET /api/events", R"({"events": null})");
  d.tick();
  EXPECT_THAT(d.row_with("Custom-X"), HasSubstr("Custom-X — OS"));
  EXPECT_THAT(d.row_with("beta"), HasSubstr("beta [Missing] 1h 0m — —"));
  // Plain byte order would put "Alpha" before "alpha", since capitals sort first.
  EXPECT_EQ(d.screen.find("Alpha")->y, d.screen.find("alpha")->y + 1);
  EXPECT_EQ(d.screen.find("beta")->y, d.screen.find("alpha")->y + 2);
  // alpha started at 08:59, a minute before beta, so its age counts. The trailing space rules out
  // "1 Minutes".
  EXPECT_TRUE(d.screen.shows("1 Hour, 1 Minute "));
  EXPECT_TRUE(d.screen.shows("No recent events."));
}

TEST(Overview, AsksKorvendEveryFiveSecondsAndVozidaEveryThirty) {
  Dashboard d;
  d.tick();
  d.tick(4s);
  // Still the nine requests of the first cycle, as 4 s is too soon for another.
  EXPECT_EQ(d.korvend.requests().size(), 9);
  d.tick(1s);
  EXPECT_EQ(d.korvend.requests().size(), 9 + 6);
  d.tick(25s);
  // 4 + 1 + 25 = 30 s after the first cycle, so the three requests that the second one left out
  // are made again.
  EXPECT_EQ(d.korvend.requests().size(), 9 + 6 + 9);
}

TEST(Overview, KeepsTheLastGoodDataUnderTheFirstError) {
  Dashboard d;
  d.tick();
  d.korvend.reply("GET /api/events", "", 500);
  d.korvend.reply("GET /api/maintenance", "Maintenance service not available", 503);
  d.tick(5s);
  // Two requests fail in this cycle, but only one error is kept for the alert.
  EXPECT_TRUE(d.screen.shows("(/api/maintenance): HTTP 503 — Maintenance service not available"));

  // A null list counts as a failure and leaves the old rows, while the empty list further down is
  // a success and clears them.
  d.korvend.reply("GET /api/components/status", R"({"components": null})");
  d.tick(5s);
  for (auto text :
       {"Components (/api/components/status): no response", "4711", "v9.0", "WARNING"}) {
    EXPECT_TRUE(d.screen.shows(text)) << text;
  }

  d.korvend.reply("GET /api/components/status", R"({"components": []})");
  d.korvend.reply("GET /api/maintenance", "{}");
  d.tick(5s);
  EXPECT_FALSE(d.screen.shows("/api/"));
  EXPECT_TRUE(d.screen.shows("No component data yet."));
}

TEST(Overview, TheStandardTerminalShowsTheMainComponentAndEveryVital) {
  Dashboard d(true, 80, 24);
  d.tick();
  for (auto text : {"qg", "CPU:", "Memory:", "Disk:", "Uptime:", "I/O:"}) {
    EXPECT_TRUE(d.screen.shows(text)) << d.screen.text();
  }
}

TEST(Overview, TheVitalsCloseUpBeforeAComponentOrTheUpdatesAreCutOff) {
  Dashboard d(true, 100, 32);
  d.korvend.reply("GET /api/components/status", R"({"components": [
      {"name": "relay", "state": "running"}, {"name": "qg", "state": "running"}]})");
  d.tick();
  for (auto text : {"qg", "relay", "CPU:", "Memory:", "Disk:", "Uptime:", "I/O:", "v9.0"}) {
    EXPECT_TRUE(d.screen.shows(text)) << text << "\n" << d.screen.text();
  }
  // Adjacent rows show the compact form. The taller screen below brings back the blank row between
  // the figures.
  EXPECT_EQ(d.screen.find("Memory:")->y, d.screen.find("CPU:")->y + 1);

  d.screen.reset(100, 40);
  d.turn();
  EXPECT_EQ(d.screen.find("Memory:")->y, d.screen.find("CPU:")->y + 2);
}

TEST(Overview, TimesThatAreInTheFutureOrUnreadable) {
  // In this mode the dash is a plain "-", which the unreadable time below relies on.
  const term::ScopedMode mode(term::TerminalMode::kBasic);
  const Time now = *Time::Parse("2030-03-05T10:00:00Z");
  EXPECT_EQ(format_uptime_long("2031-01-01T00:00:00Z", now), "0 Minutes");
  // 11:00 at +01:00 is 10:00 UTC, exactly one day before now. The zero hours are left out, the
  // zero minutes are not.
  EXPECT_EQ(format_uptime_long("2030-03-04T11:00:00+01:00", now), "1 Day, 0 Minutes");
  EXPECT_EQ(format_uptime_short("2030-03-03T07:00:00Z", now), "2d 3h");
  EXPECT_EQ(format_uptime_short("yesterday", now), "-");
  EXPECT_EQ(format_event_time_label("2030-03-05 10:00:00", Zone::Utc()), "2030-03-05 10:00");
}

TEST(Overview, BarsShowEighthsOfACell) {
  // 22 columns less 9 for the label and 3 for the value with its gap leave a bar of 10 cells, so
  // 0.43 is 4.3 cells: four full ones and three eighths.
  const auto bar = [](double fraction, int width = 22) {
    term::Canvas canvas(width, 1);
    render_bar_line(canvas, canvas.area(), "CPU:", "42", fraction);
    return canvas.row(0);
  };
  EXPECT_EQ(bar(0.5), "CPU:     █████      42");
  EXPECT_EQ(bar(0.43), "CPU:     ████▍      42");
  EXPECT_EQ(bar(1.2), "CPU:     ██████████ 42");
  EXPECT_EQ(bar(NAN), "CPU:                42");
  EXPECT_EQ(bar(0.5, 19), "");
}

TEST(Overview, MessagesWrapByCharacters) {
  EXPECT_THAT(wrap_message(" \n", 4), ElementsAre(""));
  // The first line is four characters but seven bytes long, so counting bytes would break it too
  // early.
  EXPECT_THAT(wrap_message("é  éé b", 4), ElementsAre("é éé", "b"));
  // The rest of a cut word shares its line with the next word, as in "9 b". A word of exactly two
  // widths leaves no empty line behind.
  EXPECT_THAT(wrap_message("a 123456789 b 12345678 c", 4),
              ElementsAre("a", "1234", "5678", "9 b", "1234", "5678", "c"));
}

}  // namespace
}  // namespace tovak::tolvi::operating::overview
