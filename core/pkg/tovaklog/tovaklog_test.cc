/*
 * Tests the loggers by the lines they write and the formatter by the text it returns. The logger
 * tests change the process-wide Config, so the fixture restores the level and clears the hooks
 * after each of them.
 */
#include "core/pkg/tovaklog/tovaklog.h"

#include "base/testing/testing.h"
#include "core/pkg/tovaklog/formatter.h"

namespace tovak::tovaklog {
namespace {

class LoggerTest : public testing::Test {
 protected:
  LoggerTest() {
    logger_.SetOutput([this](std::string_view line) { lines_ += line.substr(kHeadSize); });
  }
  ~LoggerTest() override {
    GetConfig().level = kInfo;
    GetConfig().hooks.clear();
  }

  // The length of "2026/01/31 23:59:59 ", which differs from run to run and is cut off.
  static constexpr size_t kHeadSize = 20;
  std::string lines_;
  StdLogger logger_ = NewLogger("a");
};

TEST_F(LoggerTest, MarksAndFiltersLines) {
  std::string hooked;
  GetConfig().hooks[kWarn] = [&](std::string_view message) { hooked += message; };
  logger_.Debug("hidden");
  logger_.Error("x", 1, Error("e"));
  logger_.NewChildLogger("b").Warnf(" {}\n", 90s);
  logger_.SetPrefix("");
  // Level 6 passes the filter at kInfo (7) but has no name, hence the "?". The level is not kDebug
  // yet, so no "[EMPTY]" appears.
  logger_.LogMsg(6);
  GetConfig().level = kDebug;
  logger_.Info(" ");
  EXPECT_EQ(lines_, "E [a] x 1 e\nW [a-b] 1m30s\n? [-] \nI [-] [EMPTY]\n");
  EXPECT_EQ(hooked, "1m30s");
}

TEST_F(LoggerTest, PanicAndFatalActEvenWhenSilenced) {
  // Below every named level, so neither message is written.
  GetConfig().level = 0;
  EXPECT_THROW(logger_.Panicf("{}", 1), Fault);
  // Runs in a child process, so that only the child exits.
  EXPECT_EXIT(logger_.Fatal("x"), testing::ExitedWithCode(1), "");
  EXPECT_EQ(lines_, "");
  EXPECT_NO_THROW(ExtraOrNoop("router").Panic("x"));
}

TEST(FormatterTest, FillsAndEscapes) {
  Formatter formatter([](std::string_view message) {
    replacer::DataSource source;
    source.entries["msg"] = json::Value(message);
    return source;
  });
  EXPECT_EQ(formatter.Format("a=b"), "");
  EXPECT_EQ(formatter.Start().Format("a=b"), "a=b");
  formatter.Update("m={{msg}} {{other}}", "=");
  EXPECT_EQ(formatter.Format("a=b"), "m=a\\=b {{other}}");
}

}  // namespace
}  // namespace tovak::tovaklog
