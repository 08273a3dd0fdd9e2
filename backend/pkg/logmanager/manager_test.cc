/*
 * Checks how single lines are parsed and how a manager registers components, writes their lines,
 * changes their settings and prunes their files. The two ParseLine tests are tables that compare
 * the stamp, level and message found in one line at a time. The manager tests work on real files
 * in a temporary directory with a fake clock, so the stamps they expect are exact. Where output is
 * captured, the capture has to begin before the write that it should see.
 */
#include "backend/pkg/logmanager/manager.h"

#include "backend/pkg/launcherlog/testing/capture.h"
#include "backend/pkg/logmanager/line.h"
#include "base/testing/testing.h"

namespace tovak::logmanager {
namespace {

using test::ErrorOf;
using test::Must;

TEST(ParseLine, FindsTheTimestamp) {
  // An offset is converted to this zone: 05:06:07.5+02:00 is 03:06:07.5 in UTC, and Oslo in March
  // is an hour ahead of that, hence 04:06:07.500. A bracketed time has no date and borrows the one
  // in `now`.
  const WriteTime now{"2026/01/01 00:00:00.000", Must(Zone::Load("Europe/Oslo"))};
  const struct {
    std::string mode, line, timestamp, message;  // No timestamp: the line is left whole.
  } cases[] = {
      {"none", "2025/03/04 05:06:07.123456 x", "", ""},
      {kMicrosecondLayout, "2025/03/04 05:06:07.123456  x", "2025/03/04 05:06:07.123456", " x"},
      {kMicrosecondLayout, "2025/03/04 05:06:07.123456", "2025/03/04 05:06:07.123456", ""},
      {kMicrosecondLayout, "2019/03/04 05:06:07.123456 x", "", ""},
      {kMicrosecondLayout, "2025/03/04 05:06:07 and more", "", ""},
      {"YYYY/MM/DD HH:MM:SS", "2025/03/04 05:06:07 x", "2025/03/04 05:06:07", "x"},
      {"ab", "20", "", ""},
      {"time_bracketed", "[12:34:56:789] started", "2026/01/01 12:34:56.789", "started"},
      {"time_bracketed", "[12:34:56:78x] started", "", ""},
      {"iso", "2025-03-04T05:06:07.5+02:00 \thello", "2025/03/04 04:06:07.500", "hello"},
      {"iso", "2025-03-04T05:06:07.500 hello", "", ""},
  };
  for (const auto& [mode, line, timestamp, message] : cases) {
    const ParsedLine parsed = ParseLine(line, {mode, ""}, now);
    EXPECT_EQ(parsed.timestamp, timestamp.empty() ? now.stamp : timestamp) << line;
    EXPECT_EQ(parsed.message, timestamp.empty() ? line : message) << line;
  }
}

TEST(ParseLine, FindsTheLevel) {
  // In word mode the marker may stand inside the line, and what precedes it is dropped too, so `a
  // INFO: b WARNING: disk` leaves only `disk`. In letter mode `E0304 x` loses just its letter,
  // while `Downloading` stays whole.
  const struct {
    std::string mode, line, level, message;
  } cases[] = {
      {"", "ERROR: x", "INFO", "ERROR: x"},
      {"letter", "W low memory", "WARN", "low memory"},
      {"letter", "E0304 x", "ERROR", "0304 x"},
      {"letter", "Downloading", "INFO", "Downloading"},
      {"letter", "", "INFO", ""},
      {"bracketed_word", "[WARNING] x", "WARN", "x"},
      {"bracketed_word", "[FATAL]x", "FATAL", "x"},
      {"bracketed_word", "[warn] x", "INFO", "[warn] x"},
      {"word", "Fatal \t x", "ERROR", "x"},
      {"word", "fatal: x", "INFO", "fatal: x"},
      {"word", "ERROR", "INFO", "ERROR"},
      {"word", "a INFO: b WARNING: disk", "WARN", "disk"},
  };
  for (const auto& [mode, line, level, message] : cases) {
    const ParsedLine parsed = ParseLine(line, {"", mode}, {});
    EXPECT_EQ(parsed.level, level) << line;
    EXPECT_EQ(parsed.message, message) << line;
  }
}

class ManagerTest : public testing::Test {
 protected:
  // Replaces the directory and the zone whatever the test passed, so that files land in dir_ and
  // stamps are in UTC.
  std::unique_ptr<Manager> make(Options options = {}) {
    options.base_dir = dir_.path();
    options.zone = Zone::Utc();
    return Must(Manager::New(std::move(options), clock_));
  }

  test::LogCapture log_;
  test::TempDir dir_;
  FakeClock clock_;
};

TEST_F(ManagerTest, WritesStampedLinesBelowTheParentAndToStandardOutput) {
  // Has to come before make, because the manager's use_colors_ is const and so is settled when it
  // is built.
  test::ScopedEnv plain("NO_COLOR", "1");
  auto manager = make({.stdout_enabled = true});
  ASSERT_OK(manager->RegisterComponent("sub", std::nullopt, "ovix"));
  testing::internal::CaptureStdout();
  // The first chunk loses one newline and still holds two lines, `a` and an empty one, which is
  // stamped as well. The empty chunk writes nothing, and the dated line keeps its own stamp.
  for (auto* chunk : {"a\n\n", "", "2025/03/04 05:06:07.123456 b"}) {
    manager->GetWriter("sub")->Write(chunk);
  }
  // An unregistered name gets its tag but no stamp and no newline, and no directory is made for
  // it.
  manager->GetWriter("stranger")->Write("as it is");
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              testing::EndsWith("[sub] 2025/03/04 05:06:07.123456 b\n[stranger] as it is"));
  EXPECT_EQ(dir_.Read("ovix/sub/sub.log"),
            "2026/01/01 00:00:00.000 a\n2026/01/01 00:00:00.000 \n2025/03/04 05:06:07.123456 b\n");
  EXPECT_FALSE(dir_.Has("stranger"));
}

TEST_F(ManagerTest, LaysSavedSettingsOverGivenOnesAndRefusesBadNames) {
  // `compress` is a plain bool and cannot say "not set", so the saved false beats the given true.
  // The saved colour is empty and leaves red in place, and the 5 backups come from the defaults.
  auto manager = make({.config_override = [](auto&) { return Config{.max_size_mb = 10}; }});
  const Config given{.color = "red", .max_size_mb = 20, .compress = true, .format = {"iso", ""}};
  ASSERT_OK(manager->RegisterComponent("a", given, ""));
  EXPECT_EQ(ErrorOf(manager->RegisterComponent("a", {}, "")), "component a already registered");
  const Config got = Must(manager->GetComponentConfig("a"));
  EXPECT_EQ(
      std::tie(got.color, got.max_size_mb, got.max_backups, got.compress, got.format.timestamp),
      std::tuple("red", 10, 5, false, "iso"));

  EXPECT_FALSE(manager->RegisterComponent("../up", {}, ""));
  EXPECT_FALSE(manager->RegisterComponent("b", {}, ".."));
  // The refused registration above left no trace of `b`, so the update finds no such component.
  EXPECT_EQ(ErrorOf(manager->UpdateComponentConfig("b", {})), "component b not registered");
}

TEST_F(ManagerTest, AnUpdateReachesTheOpenFile) {
  auto manager = make();
  ASSERT_OK(manager->RegisterComponent("a", {}, ""));
  const std::string line(600'000, 'x');
  manager->GetWriter("a")->Write(line);
  testing::internal::CaptureStderr();
  EXPECT_OK(manager->UpdateComponentConfig("a", {.max_size_mb = 1}));
  // White is the default colour and compress is false by now, so this update changes nothing and
  // prints nothing.
  EXPECT_OK(manager->UpdateComponentConfig("a", {.color = "white"}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[LogManager] Updated config for a: [maxSize: 50→1 MB compress: true→false]\n");
  // Two lines of 600,000 bytes do not fit into 1 MB, so the second one starts a new file. The
  // backup ends in .log because the first update turned compression off.
  manager->GetWriter("a")->Write(line);
  EXPECT_EQ(os::Glob(dir_ / "a/a-*.log").size(), 1);
}

TEST_F(ManagerTest, TheCapTakesTheOldestBackupsOnly) {
  // The database is not counted, which leaves 1,250,000 bytes against a target of 0.8 MB. Removing
  // b.log.1 gives 1,000,000, still too much, and removing a-2.log.gz gives 750,000. The live a.log
  // and the uncompressed a-1.log stay, although both are older.
  const char* oldest_first[] = {"a/a.log",   "a/a-1.log",    "x/logdb/logs.db",
                                "b/b.log.1", "a/a-2.log.gz", "a/a-3.log.gz"};
  for (int age = 0; const char* name : oldest_first) {
    const std::string path = dir_.Write(name, std::string(250'000, 'x'));
    ASSERT_OK(os::SetModified(path, clock_.Now() + ++age * 1h));
  }
  auto manager = make({.global_cap_mb = 1});
  // The fake clock never moves on, so the pruning seen below comes from the pass made at the
  // start.
  manager->StartEnforcer({});
  EXPECT_OK(manager->Close());
  EXPECT_TRUE(log_.Has("Pruned 2 files"));
  EXPECT_FALSE(dir_.Has("b/b.log.1") || dir_.Has("a/a-2.log.gz"));
  EXPECT_EQ(Must(manager->GetTotalSize()), 750'000);
}

}  // namespace
}  // namespace tovak::logmanager
