/*
 * Runs the database against a real file in a temporary directory, with a fake clock and a capture
 * of what it logs. The batch size is set so high that, unless a test lowers it, lines reach the
 * file only by Flush, by Close or when the clock is moved. Tests that depend on a worker poll for
 * its effect, while the others flush and query in their own thread.
 */
#include "backend/pkg/logdb/logdb.h"

#include <sys/stat.h>

#include "backend/pkg/launcherlog/testing/capture.h"
#include "backend/pkg/logdb/prune.h"
#include "base/os/file.h"
#include "base/testing/testing.h"

namespace tovak::logdb {
namespace {

using test::ErrorOf;
using test::Must;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

constexpr char kToday[] = "2026/01/01 00:00:00.000";

std::vector<int64_t> ids(Result<Entries> page) {
  std::vector<int64_t> found;
  for (const LogEntry& entry : Must(std::move(page))) found.push_back(entry.id);
  return found;
}

Time at(std::string_view text) { return Must(Time::Parse(text)); }

class LogDBTest : public testing::Test {
 protected:
  void open() { db_ = Must(LogDB::Open(config_, clock_)); }
  void add(int count, std::string_view component = "a") {
    for (int i = 1; i <= count; ++i)
      db_->Insert(component, kToday, "", fmt::format("line {}", i), 7);
  }
  void store(std::string_view stamp, std::string_view level, std::string_view text) {
    db_->Insert("a", stamp, level, text, 0);
    db_->Flush();
  }
  std::unique_ptr<sqlite::Connection> connect() {
    return Must(sqlite::Connection::Open(config_.db_path));
  }

  test::LogCapture log_;
  test::TempDir dir_;
  FakeClock clock_;
  Config config_{.db_path = dir_ / "db/logs.db", .batch_size = 100'000, .zone = Zone::Utc()};
  // Declared after the clock, the directory and the capture, so it is closed while they still
  // exist.
  std::shared_ptr<LogDB> db_;
  const Filter a_{.components = {"a"}};
};

TEST_F(LogDBTest, WritesOnAFullBatchOnTheTickAndOnClose) {
  config_.batch_size = 3;
  open();
  add(3);
  ASSERT_TRUE(test::Eventually([&] { return Must(db_->Count()) == 3; }));
  add(1);
  ASSERT_TRUE(clock_.AwaitTimer(100ms));
  clock_.Advance(100ms);
  ASSERT_TRUE(test::Eventually([&] { return Must(db_->Count()) == 4; }));

  // The length is given because the text holds a NUL byte, at which a plain literal would end.
  const std::string odd("nul\0 and \xff", 10);
  db_->Insert("a", kToday, "", odd, 9);
  EXPECT_OK(db_->Close());
  add(1);
  EXPECT_OK(db_->Close());
  EXPECT_EQ(ErrorOf(db_->Count()), "sql: database is closed");

  open();
  const LogEntry last = Must(db_->QueryLatestWithLevels({}, a_, 1)).at(0);
  // 3 + 1 + 1 lines make this id 5; the one added after Close would have been 6.
  EXPECT_EQ(std::tie(last.id, last.level, last.pid, last.text), std::tuple(5, "INFO", 9, odd));
  EXPECT_EQ(log_.text(), "");
}

TEST_F(LogDBTest, OnlyTheOwnerCanReadTheFiles) {
  // With this mask a new file would normally come out as 0644, so 0600 has to be the work of Open.
  const mode_t before = umask(022);
  Defer restore([&] { umask(before); });
  open();
  store(kToday, "INFO", "password=hunter2");
  for (const std::string& file :
       {config_.db_path, config_.db_path + "-wal", config_.db_path + "-shm"}) {
    EXPECT_EQ(Must(os::Stat(file)).permissions(), 0600u) << file;
  }
}

TEST_F(LogDBTest, KeepsTheNewestLinesInOrderWhileTheFileIsLocked) {
  open();
  auto other = connect();
  // Takes the write lock at once, without having to write.
  ASSERT_OK(other->Exec("BEGIN IMMEDIATE"));
  add(LogDB::kMaxBacklog + 1);
  db_->Flush();
  EXPECT_TRUE(log_.Has("Database locked, re-queued 10000 entries for retry: begin transaction"));
  other.reset();
  store(kToday, "", "last");
  EXPECT_EQ(Must(db_->QueryAfterIDWithLevels({}, a_, 0, 1)).at(0).text, "line 3");
  EXPECT_EQ(Must(db_->QueryLatestWithLevels({}, a_, 1)).at(0).text, "last");
}

TEST_F(LogDBTest, ADamagedFileCostsLinesAndItsReportDoesNotFeedItself) {
  dir_.Write("db/logs.db", std::string(8192, 'x'));
  open();
  EXPECT_TRUE(log_.Has("[WARN] [LogDB] Schema statement 0: file is not a database"));
  int reports = 0;
  stdlog::Default().SetOutput([&](std::string_view line) {
    reports += line.contains("after non-retryable flush error");
    db_->Insert("launcher", kToday, "ERROR", line, 0);
  });
  add(2);
  db_->Flush();
  // Finds the queue empty, since the report of the first flush was not queued. Otherwise this
  // flush would fail too and make a second report.
  db_->Flush();
  // The lambda above refers to a local, so it must be replaced before the test returns.
  stdlog::Default().SetOutput([](std::string_view) {});
  EXPECT_EQ(reports, 1);
  EXPECT_THAT(ErrorOf(db_->QueryLatestWithLevels({}, a_, 1)), StartsWith("query failed: "));
}

TEST_F(LogDBTest, AFailedBatchLeavesNothingAndTheNextIsWritten) {
  open();
  ASSERT_OK(connect()->ExecScript(
      "CREATE TRIGGER full BEFORE INSERT ON log_entries WHEN new.text = 'line 2' "
      "BEGIN SELECT RAISE(ROLLBACK, 'disk is full'); END"));
  add(3);
  db_->Flush();
  EXPECT_TRUE(log_.Has("Dropping 3 entries after non-retryable flush error: insert entry: disk"));
  store(kToday, "", "later");
  EXPECT_EQ(Must(db_->Count()), 1);
}

TEST_F(LogDBTest, MigratesAFileWithoutLevels) {
  ASSERT_OK(os::MkdirAll(dir_ / "db"));
  ASSERT_OK(
      connect()->ExecScript("CREATE TABLE log_entries (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                            "component, timestamp, text)"));
  open();
  // The complaint is expected; reading back WARN below shows that the column was added all the
  // same.
  EXPECT_TRUE(log_.Has("Schema statement 3: no such column: level"));
  store(kToday, "WARN", "x");
  EXPECT_EQ(Must(db_->QueryLatestWithLevels({}, a_, 1)).at(0).level, "WARN");
}

TEST_F(LogDBTest, PagesAlikeForQuietAndBusyComponents) {
  open();
  for (int64_t rows : {10, 10'010}) {
    ASSERT_OK(db_->Clear());
    add(10);
    // 10,010 lines in one go would overflow the queue of 10,000 and lose the first ten.
    db_->Flush();
    add(rows - 10);
    db_->Flush();
    add(1, "b");
    store(kToday, "WARN", "the only warning");
    // Component a has the ids 1 to rows, then b takes rows + 1 and the warning rows + 2.
    EXPECT_THAT(ids(db_->QueryLatestWithLevels({}, a_, 3)), ElementsAre(rows - 1, rows, rows + 2));
    EXPECT_THAT(ids(db_->QueryBeforeIDWithLevels({}, a_, 8, 3)), ElementsAre(5, 6, 7));
    EXPECT_THAT(ids(db_->QueryAfterIDWithLevels({}, a_, 7, 2)), ElementsAre(8, 9));
    EXPECT_THAT(ids(db_->QueryLatestWithLevels({}, {{"a", "b"}, {"WARN"}, {}, {}}, 3)),
                ElementsAre(rows + 2));
    EXPECT_TRUE(Must(db_->HasMoreBeforeIDWithLevels({}, a_, 2)));
    EXPECT_FALSE(Must(db_->HasMoreBeforeIDWithLevels({}, a_, 1)));
    EXPECT_THAT(ids(db_->QueryLatestWithLevels({}, {}, 3)), IsEmpty());
  }
}

TEST_F(LogDBTest, ComparesTimesInTheLocalZone) {
  config_.zone = Must(Zone::Load("Asia/Tokyo"));
  open();
  for (auto* stamp : {"09:00:00.000000", "10:00:00.000000", "11:00:00.250"}) {
    store(fmt::format("2026/01/01 {}", stamp), "", "x");
  }
  // This is 10:00 in Tokyo. The window ends at 11:00:00, so the third line, at 11:00:00.250, lies
  // outside.
  const Time ten = at("2026-01-01T01:00:00Z");
  const Filter window{.components = {"a"}, .start = ten, .end = ten + 1h};
  EXPECT_THAT(ids(db_->QueryLatestWithLevels({}, window, 9)), ElementsAre(2));
  EXPECT_THAT(ids(db_->QueryByTimeRange({}, window, 9)), ElementsAre(2));
  EXPECT_THAT(ids(db_->Search({}, "x", window, 9)), ElementsAre(2));
  EXPECT_THAT(ids(db_->QueryBefore({}, a_, ten, 9)), ElementsAre(1));
  EXPECT_THAT(ids(db_->QueryAfter({}, a_, ten, 9)), ElementsAre(3));
  EXPECT_FALSE(Must(db_->HasMoreBefore({}, a_, ten - 1h)));
  EXPECT_EQ(Must(db_->GetOldestTimestamp("a")), ten - 1h);
  // The newest stamp has only milliseconds.
  EXPECT_FALSE(db_->GetNewestTimestamp("a"));
  EXPECT_TRUE(Must(db_->GetOldestTimestamp("b")).IsZero());
}

TEST_F(LogDBTest, SearchesNewestFirstAndStreamsOldestFirst) {
  open();
  store("2026/01/01 00:00:01", "", "Disk is low");
  store("2026/01/01 00:00:02", "", "disk is fine");
  store("2026/01/01 00:00:03", "", "low disk");
  // Both words must occur, in any order and case.
  EXPECT_THAT(ids(db_->Search({}, "disk low", {}, 9)), ElementsAre(3, 1));
  EXPECT_THAT(ErrorOf(db_->Search({}, "\"disk", {}, 9)), StartsWith("search failed: "));

  std::vector<int64_t> seen;
  auto streamed = db_->StreamFiltered({}, a_, "disk", [&](const LogEntry& entry) -> Result<void> {
    seen.push_back(entry.id);
    return seen.size() == 2 ? Fail("enough") : Result<void>();
  });
  EXPECT_EQ(ErrorOf(streamed), "enough");
  EXPECT_THAT(seen, ElementsAre(1, 2));
}

TEST_F(LogDBTest, PrunesWhatHasOutlivedTheRetention) {
  open();
  // The pass runs at 00:02 on 1 January, so the cutoff is 00:02:00 on 25 December: the first line
  // is a millisecond too old, and the second is not below it.
  store("2025/12/25 00:01:59.999", "", "old");
  store("2025/12/25 00:02:00.000", "", "kept");
  ASSERT_TRUE(clock_.AwaitTimer(2min));
  clock_.Advance(2min);
  ASSERT_TRUE(test::Eventually([&] { return log_.Has("Pruned 1 log entries older than"); }));
  EXPECT_THAT(ids(db_->Search({}, "old OR kept", {}, 9)), ElementsAre(2));
}

TEST_F(LogDBTest, TrimsTheOldestLinesUntilTheFileIsUnderItsCap) {
  config_.max_size_mb = 1;
  open();
  // About 2.7 MB of text against a cap of 1 MB, and few enough lines for the queue to hold.
  for (int i = 0; i < 3000; ++i) db_->Insert("a", kToday, "", std::string(900, 'x'), 0);
  db_->Flush();
  Prune({}, config_, clock_.Now());
  EXPECT_TRUE(log_.Has("Size cap of 1MB exceeded"));
  EXPECT_LE(Must(os::Stat(config_.db_path)).size, 1 << 20);
  EXPECT_EQ(Must(os::Stat(config_.db_path + "-wal")).size, 0);
  // 2 is incremental auto-vacuum, which lets the file shrink without being rebuilt.
  EXPECT_EQ(Must(connect()->QueryRow("PRAGMA auto_vacuum")).Int(0), 2);
  EXPECT_GT(Must(db_->Count()), 500);
  EXPECT_THAT(ids(db_->QueryLatestWithLevels({}, a_, 1)), ElementsAre(3000));
}

}  // namespace
}  // namespace tovak::logdb
