/*
 * Runs a rotating log in a temporary directory under a fake clock, which makes the stamps in
 * backup names exact. Each test writes or plants files, then compares names and contents. Pruning
 * and compression are polled for through settlesOn, since they may finish after Write returns.
 */
#include "base/os/rotating_file.h"

#include "base/os/process.h"
#include "base/testing/testing.h"

namespace tovak::os {
namespace {

using test::Must;

class RotatingFileTest : public testing::Test {
 protected:
  // ListDir sorts by bytes, so the expected names must be given in that order.
  bool settlesOn(const std::vector<std::string>& names) {
    return test::Eventually([&] { return Must(ListDir(dir_.path())) == names; });
  }

  test::TempDir dir_;
  FakeClock clock_;
};

TEST_F(RotatingFileTest, RotatesPrunesAndCompresses) {
  RotatingFile log(dir_.Write("x.log", "old ", 0640),
                   {.max_size = 8, .max_backups = 2, .compress = true}, clock_);
  // With 4 bytes present, "fits" fills the file to exactly 8. Each later line would pass that and
  // rotates first, at seconds 1, 2 and 3. Two backups are kept, so the one from second 1 goes.
  for (const char* line : {"fits", "second", "third", "fourth"}) {
    ASSERT_OK(log.Write(line));
    clock_.Advance(1s);
  }
  EXPECT_EQ(test::ErrorOf(log.Write("too large")), "write length 9 exceeds maximum file size 8");

  const std::string older = "x-2026-01-01T00-00-02.000.log.gz";
  ASSERT_TRUE(settlesOn({older, "x-2026-01-01T00-00-03.000.log.gz", "x.log"}));
  EXPECT_EQ(Must(RunForOutput({}, {.argv = {"zcat", dir_ / older}})), "second");
  EXPECT_EQ(dir_.Read("x.log"), "fourth");
  EXPECT_EQ(Must(Stat(log.path())).permissions(), 0640);
}

TEST_F(RotatingFileTest, DeletesOnlyItsOwnOldBackups) {
  const std::string recent = "x-2025-12-31T00-00-00.000.log";
  const std::string foreign = "x-ray-2025-01-01T00-00-00.000.log";
  for (const auto& name : {recent, foreign, std::string("x-2025-01-01T00-00-00.000.log.gz")}) {
    dir_.Write(name, "");
  }
  // By the clock it is 2026-01-01: the recent backup is one day old and stays, the year-old one
  // goes.
  RotatingFile log(dir_ / "x.log", {.max_age_days = 7}, clock_);
  ASSERT_OK(log.Write("line"));
  EXPECT_TRUE(settlesOn({recent, foreign, "x.log"}));
  EXPECT_EQ(Must(Stat(log.path())).permissions(), 0600);
}

TEST_F(RotatingFileTest, OverwritesNeitherALinksTargetNorABackup) {
  ASSERT_OK(Symlink(dir_.Write("victim", "safe"), dir_ / "x.log"));
  RotatingFile log(dir_ / "x.log", {}, clock_);
  ASSERT_OK(log.Write("line"));
  ASSERT_OK(log.Rotate());
  EXPECT_EQ(dir_.Read("victim"), "safe");
  // The clock has not moved, so .001 steps past a .000 name already taken.
  EXPECT_EQ(dir_.Read("x-2026-01-01T00-00-00.001.log"), "line");
}

TEST_F(RotatingFileTest, NamesBackupsInItsZoneAndCountsOnlyRealDates) {
  const std::vector<std::string> strays = {"x-2025-02-29T00-00-00.000.log",
                                           "x-2025-12-31T24-00-00.000.log"};
  for (const auto& name : strays) dir_.Write(name, "");
  dir_.Write("x-2026-01-01T00-59-59.999.log", "older, in Oslo's winter time");
  // Oslo is an hour ahead of UTC in winter, so midnight UTC is stamped 01-00-00 and the planted
  // backup is a millisecond older.
  RotatingFile log(dir_ / "x.log", {.max_backups = 1, .zone = Must(Zone::Load("Europe/Oslo"))},
                   clock_);
  ASSERT_OK(log.Write("line"));
  ASSERT_OK(log.Rotate());
  EXPECT_TRUE(settlesOn({strays[0], strays[1], "x-2026-01-01T01-00-00.000.log", "x.log"}));
}

}  // namespace
}  // namespace tovak::os
