/*
 * Runs the whole demo once against a real port and temporary directories. It queries the routes
 * over HTTP, ends the run with a signal, then opens the database left on disk to check the
 * backlog.
 */
#include "backend/cmd/korvend/logdemo/logdemo.h"

#include <unistd.h>

#include <csignal>

#include "backend/pkg/launcherlog/testing/capture.h"
#include "backend/pkg/logdb/logdb.h"
#include "base/http/testing/testing.h"
#include "base/testing/testing.h"

namespace tovak::logdemo {
namespace {

using test::Must;
using testing::HasSubstr;

TEST(LogDemo, ServesTheWholeBacklogAndLiveLinesUntilInterrupted) {
  test::LogCapture log;
  test::TempDir dir;
  const LogDemoConfig config{.backlog_hours = 3,
                             .log_rate = 20ms,
                             .components = {"ovix"},
                             .http_addr = test::UnusedAddress(),
                             .log_dir = dir / "files",
                             .db_dir = dir / "db"};
  auto get = [&](const std::string& path) {
    return Must(Must(http::Client().Get({}, "http://" + config.http_addr + path)).body.ReadAll());
  };
  TaskGroup demo;
  demo.Go([&](const Context& ctx) {
    EXPECT_OK(RunDemoMode(ctx, config, [](auto&, auto& reply) { reply.Write("console"); }));
  });
  // The log line marks the moment from which requests can be answered. The long limit leaves time
  // for filling the backlog.
  ASSERT_TRUE(test::Eventually([&] { return log.Has("HTTP server listening"); }, 120s));
  EXPECT_THAT(get("/api/status"), HasSubstr(R"("stage":"operation")"));
  EXPECT_EQ(get("/logs"), "console");
  EXPECT_TRUE(test::Eventually([&] { return get("/api/logs/read/ovix").contains("[ovix]"); }));
  kill(getpid(), SIGTERM);
  demo.Wait();

  // Opened after Wait, when the demo has returned. More than 10800 rows means over one line per
  // second for three hours, and a WARN older than two hours shows that levels were stored too.
  auto db = Must(logdb::LogDB::Open({.db_path = dir / "db/logs.db"}));
  EXPECT_GT(Must(db->Count()), 3 * 3600);
  EXPECT_TRUE(Must(db->HasMoreBefore({}, {.components = {"ovix"}, .levels = {"WARN"}},
                                     SystemClock().Now() - 2h)));
}

}  // namespace
}  // namespace tovak::logdemo
