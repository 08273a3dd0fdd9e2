/*
 * Checks level filtering, the printed form of a line, and logging from inside an output.
 */
#include "backend/pkg/launcherlog/testing/capture.h"
#include "base/testing/testing.h"

namespace tovak::launcherlog {
namespace {

TEST(LauncherLogTest, WritesFromTheMinimumLevelOnAndErrorsAlways) {
  test::LogCapture log;
  SetMinLevel(ParseLevel("warning"));
  Info("hidden");
  Warn("[A] {}\n", 1);
  // 7 lies above kError, which is 3, so Warn is held back while Error still passes.
  SetMinLevel(Level{7});
  Warn("hidden");
  Error("b");
  EXPECT_THAT(log.text(), testing::MatchesRegex("[0-9/]{10} [0-9:]{8} \\[WARN] \\[A] 1\n"
                                                "[0-9/]{10} [0-9:]{8} \\[ERROR] b\n"));
  EXPECT_EQ(String(GetMinLevel()), "LEVEL(7)");
  EXPECT_EQ(ParseLevel("Warn"), Level::kInfo);
}

TEST(LauncherLogTest, AnOutputMayItselfLog) {
  test::LogCapture restore;
  int lines = 0;
  // Were the nested Error handed to this output again, it would recurse and count past 1.
  stdlog::Default().SetOutput([&](std::string_view) { Error("line {} was lost", ++lines); });
  Info("x");
  EXPECT_EQ(lines, 1);
}

}  // namespace
}  // namespace tovak::launcherlog
