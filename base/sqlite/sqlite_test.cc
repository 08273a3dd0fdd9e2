/*
 * Exercises Connection, Row and MakePrivate against real SQLite, mostly on an in-memory database
 * that GoogleTest builds anew with the fixture for each test, so no rows carry over. Tests write
 * through insert and compare the whole of t as one comma-joined string, which shows a lost row, a
 * doubled one and one wrongly undone alike. Where a test depends on which thread goes first,
 * signals settle it rather than sleeps.
 */
#include "base/sqlite/sqlite.h"

#include <sys/stat.h>

#include "base/os/file.h"
#include "base/sync/signal.h"
#include "base/sync/task_group.h"
#include "base/testing/testing.h"

namespace tovak::sqlite {
namespace {

using test::ErrorOf;
using test::Must;

class SqliteTest : public testing::Test {
 protected:
  // sql_ is initialized before this body runs, though declared below it. The key on u is there to
  // provoke a conflict.
  SqliteTest() { Must(sql_->ExecScript("CREATE TABLE t (v); CREATE TABLE u (k PRIMARY KEY)")); }

  Result<void> insert(const Param& value) {
    TRY(sql_->Exec("INSERT INTO t VALUES (?)", {value}));
    return {};
  }
  // An aggregate gives one row even for an empty table, and its NULL reads as empty text, so
  // QueryRow finds a row there too.
  std::string contents() { return Must(sql_->QueryRow("SELECT group_concat(v) FROM t")).Text(0); }

  std::unique_ptr<Connection> sql_ = Must(Connection::Open(":memory:"));
};

TEST(PrivateTest, TheFileAndItsSideFilesAreTheOwnersAlone) {
  // Under this umask a file created with 0666 ends up 0644, so the 0600 expected below has to come
  // from MakePrivate. The umask belongs to the whole process, hence the restore.
  const mode_t before = umask(022);
  Defer restore([&] { umask(before); });
  test::TempDir dir;
  const std::string path = dir / "new.db";
  const std::vector<std::string> files = {path, path + "-wal", path + "-shm"};
  std::vector<std::string> unchanged;
  auto note = [&](const Error& error) { unchanged.push_back(error.message()); };
  ASSERT_OK(MakePrivate(path, note));
  auto sql = Must(Connection::Open(path));
  // WAL mode and a write bring the -wal and -shm files into being. They last while sql stays open,
  // as SQLite removes them with the last connection.
  Must(sql->ExecScript("PRAGMA journal_mode=WAL; CREATE TABLE t (v); INSERT INTO t VALUES (1)"));
  for (const auto& file : files) EXPECT_EQ(Must(os::Stat(file)).permissions(), 0600u) << file;

  // Those of an older build are narrowed.
  for (const auto& file : files) Must(os::Chmod(file, 0644));
  ASSERT_OK(MakePrivate(path, note));
  for (const auto& file : files) EXPECT_EQ(Must(os::Stat(file)).permissions(), 0600u) << file;
  EXPECT_THAT(unchanged, testing::IsEmpty());

  ASSERT_OK(MakePrivate(":memory:", note));
  EXPECT_FALSE(os::Exists(":memory:"));
  EXPECT_FALSE(MakePrivate(dir / "no/such/dir.db", note));
}

TEST_F(SqliteTest, ValuesSurviveTheRoundTrip) {
  std::string bytes("a\0\xff", 3);
  Time time = Time::Unix(1'767'225'600, 250'000'000);
  Row row = Must(sql_->QueryRow(
      "SELECT ?, ?, ?, ?, ?, ?, '2026-01-01T01:00:00.25+01:00', 'soon'",
      {INT64_MAX, 1.5, std::string_view(), std::optional<int>(), Blob{bytes}, time}));
  EXPECT_EQ(row.Int(0), INT64_MAX);
  EXPECT_EQ(row.Real(1), 1.5);
  // A default string_view has a null data pointer, which SQLite's bind functions take for NULL.
  // Empty text must stay distinct from the empty optional in column 3.
  EXPECT_FALSE(row.IsNull(2));
  EXPECT_TRUE(row.IsNull(3));
  EXPECT_EQ(row.Text(4), bytes);
  EXPECT_EQ(row.Text(5), "2026-01-01 00:00:00.25");
  EXPECT_EQ(Must(row.Timestamp(5)), time);
  EXPECT_EQ(Must(row.Timestamp(6)), time);
  EXPECT_FALSE(row.Timestamp(7));
}

TEST_F(SqliteTest, ReportsMisuse) {
  EXPECT_TRUE(sql_->QueryRow("SELECT v FROM t").error().Is(kErrNoRows));
  EXPECT_EQ(ErrorOf(sql_->Exec("SELECT ?")), "sql: expected 1 arguments, got 0");
  EXPECT_EQ(ErrorOf(sql_->Exec("SELECT 1; SELECT 2")), "sql: expected exactly one statement");
  EXPECT_EQ(ErrorOf(sql_->Exec("SELECT * FROM x")), "no such table: x");
  ASSERT_OK(sql_->Close());
  EXPECT_EQ(ErrorOf(insert(1)), "sql: database is closed");
}

TEST_F(SqliteTest, AFailedInnerTransactionUndoesOnlyItself) {
  auto doomed = [&]() -> Result<void> {
    TRY(insert(2));
    return Fail("no");
  };
  EXPECT_EQ(ErrorOf(sql_->Transaction(doomed)), "no");
  EXPECT_OK(sql_->Transaction([&] {
    EXPECT_OK(insert(1));
    // Nested, the same body loses its 2 but leaves the 1 written before it, and the outer
    // transaction goes on to 3.
    EXPECT_FALSE(sql_->Transaction(doomed));
    return insert(3);
  }));
  EXPECT_EQ(contents(), "1,3");
}

TEST_F(SqliteTest, NothingCommitsAfterSqliteRolledBack) {
  EXPECT_FALSE(sql_->Transaction([&] {
    EXPECT_OK(insert(1));
    // The second 1 breaks the key, and OR ROLLBACK makes SQLite end the whole transaction, the
    // first insert included. Without a check, the 2 that follows would run outside any transaction
    // and commit by itself.
    EXPECT_FALSE(sql_->Exec("INSERT OR ROLLBACK INTO u VALUES (1), (1)"));
    return insert(2);
  }));
  EXPECT_OK(insert(3));
  EXPECT_EQ(contents(), "3");
}

TEST_F(SqliteTest, TransactionsExcludeOtherThreads) {
  Must(insert(0));
  auto increment = [&]() -> Result<void> {
    int64_t value = TRY(sql_->QueryRow("SELECT v FROM t")).Int(0);
    TRY(sql_->Exec("UPDATE t SET v = ?", {value + 1}));
    return {};
  };
  // Two threads that both read 7 would both write 8. The 4 times 100 rounds reach 400 only if each
  // read and its update share one hold on the connection.
  TaskGroup tasks;
  for (int i = 0; i < 4; ++i) {
    tasks.Go([&](const Context&) {
      for (int n = 0; n < 100; ++n) EXPECT_OK(sql_->Transaction(increment));
    });
  }
  tasks.Wait();
  EXPECT_EQ(contents(), "400");
}

// A transaction queued behind another gives up, having done nothing, as soon as its context ends,
// while the one ahead still holds the connection; one that waits on takes it once it is free.
TEST_F(SqliteTest, AWaitForTheConnectionEndsWithItsContext) {
  Signal holding, gave_up;
  TaskGroup tasks;
  tasks.Go([&](const Context&) {
    EXPECT_OK(sql_->Transaction([&]() -> Result<void> {
      TRY(insert(1));
      holding.Fire();
      // Held until the queued one has given up; on a lock that does not heed contexts that
      // never comes, and the time runs out.
      EXPECT_TRUE(gave_up.WaitFor(std::chrono::seconds(10)));
      return {};
    }));
  });
  holding.Wait();
  CancelContext ctx;
  Result<void> queued;
  tasks.Go([&](const Context&) {
    queued = sql_->Transaction(ctx, [&] { return insert(2); });
    gave_up.Fire();
  });
  tasks.Go(
      [&](const Context&) { EXPECT_OK(sql_->Transaction(Context(), [&] { return insert(3); })); });
  // Whether the queued call is already waiting or has yet to start, it ends with kErrCanceled, so
  // this needs no further signal.
  ctx.Cancel();
  gave_up.Wait();
  EXPECT_TRUE(queued.error().Is(kErrCanceled));
  tasks.Wait();
  EXPECT_EQ(contents(), "1,3");

  // One that ends while its transaction works has it undone, rather than commit what its caller
  // can no longer report.
  CancelContext late;
  EXPECT_TRUE(sql_->Transaction(late,
                                [&] {
                                  late.Cancel();
                                  return insert(6);
                                })
                  .error()
                  .Is(kErrCanceled));

  // A context that has ended begins nothing, and a read that holds the connection gives way too.
  EXPECT_TRUE(sql_->Transaction(ctx, [&] { return insert(4); }).error().Is(kErrCanceled));
  EXPECT_TRUE(sql_->Hold(ctx, [&] { return insert(4); }).error().Is(kErrCanceled));
  EXPECT_OK(sql_->Hold(Context(), [&] { return insert(5); }));
  EXPECT_EQ(contents(), "1,3,5");
}

TEST_F(SqliteTest, CancellingEndsAnEndlessQuery) {
  CancelContext ctx;
  // The recursion has no bound and the visitor reports success, so only the context can end this
  // query, and the error must be its own.
  auto ended = sql_->ForEach(
      ctx, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n", {},
      [&](const Row&) {
        ctx.Cancel();
        return Result<void>();
      });
  EXPECT_TRUE(ended.error().Is(kErrCanceled));
  // The interrupted statement must leave the connection usable.
  EXPECT_OK(insert(1));
}

}  // namespace
}  // namespace tovak::sqlite
