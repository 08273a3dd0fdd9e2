// The log database: ingest beside bare SQLite, and reading at 2 million rows beside 20,000.

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>

#include "backend/cmd/korvend/logapi/export.h"
#include "base/os/file.h"
#include "base/text/text.h"
#include "bench/measure.h"

namespace tovak {
namespace {

// The line count is a multiple of the batch, so the last batch is flushed or committed as well.
constexpr int kBatch = 100, kIngestLines = 30'000;
constexpr int kSmall = 20'000, kLarge = 2'000'000;
constexpr char kStamp[] = "2099/01/01 00:00:00.000";

std::shared_ptr<logdb::LogDB> open(const std::string& path) {
  return logdb::LogDB::Open({.db_path = path, .max_size_mb = 0}).value();
}

double secondsOf(const std::function<void()>& work) {
  const Instant start = SystemClock().Monotonic();
  work();
  return Seconds(SystemClock().Since(start));
}

// The remainder runs from 0 to 249, which keeps the last part of the address in range.
std::string line(int i) { return fmt::format("request {} from 192.0.2.{} answered", i, i % 250); }

void ingest(logdb::LogDB& db) {
  for (int i = 1; i <= kIngestLines; ++i) {
    db.Insert("busy", kStamp, "INFO", line(i), 1);
    // A flush after every 100 lines matches the transactions of ingestBare.
    if (i % kBatch == 0) db.Flush();
  }
}

// The reference for ingest: the same lines through one prepared statement, in transactions of
// kBatch rows.
void ingestBare(sqlite3* db) {
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO log_entries (component, timestamp, level, pid, text) "
                     "VALUES ('busy', ?, 'INFO', 1, ?)",
                     -1, &insert, nullptr);
  for (int i = 1; i <= kIngestLines; ++i) {
    // Counting from 1, transactions begin at 1, 101, 201 and are committed at 100, 200, 300.
    if (i % kBatch == 1) sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    const std::string text = line(i);
    sqlite3_bind_text(insert, 1, kStamp, -1, SQLITE_STATIC);
    // SQLite keeps just the pointer, which is enough because `text` outlives the step below.
    sqlite3_bind_text(insert, 2, text.c_str(), -1, SQLITE_STATIC);
    bench::Require(sqlite3_step(insert) == SQLITE_DONE, "bare insert");
    // A statement has to be reset before new values can be bound to it.
    sqlite3_reset(insert);
    if (i % kBatch == 0) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(insert);
}

bool measureIngest(const std::string& dir) {
  constexpr int kRounds = 5;
  auto db = open(dir + "/ingest.db");
  // Opened for the schema alone and let go at once, so the bare inserts meet the same table and
  // triggers.
  open(dir + "/bare.db");
  sqlite3* bare = nullptr;
  sqlite3_open((dir + "/bare.db").c_str(), &bare);
  Defer close([&] { sqlite3_close(bare); });
  // These settings belong to a connection, not to the file, so they are made on this handle.
  sqlite3_exec(bare, "PRAGMA synchronous=NORMAL; PRAGMA cache_size=10000; PRAGMA temp_store=MEMORY",
               nullptr, nullptr, nullptr);
  // Both databases grow by 30,000 lines a round, so the two sides face tables of like size.
  auto rates = bench::Medians(
      kRounds, [&] { return kIngestLines / secondsOf([&] { ingest(*db); }); },
      [&] { return kIngestLines / secondsOf([&] { ingestBare(bare); }); });
  // Five rounds must leave 150,000 rows; a rate for lines that never arrived would mean nothing.
  bench::Require(db->Count().value() == kRounds * kIngestLines, "lines were lost");
  // The rate has to reach 0.8 of the bare one; the infinite upper bound is never exceeded.
  return bench::Report("ingest", "lines/s", "bare SQLite", rates, 0.8, HUGE_VAL);
}

// "quiet" has the first 200 lines and "busy" the rest. Nothing here searches, so the full-text
// index is left empty to save minutes.
std::shared_ptr<logdb::LogDB> filled(const std::string& path, int rows) {
  // Opening creates the schema that the script below relies on.
  auto db = open(path);
  auto sql = sqlite::Connection::Open(path).value();
  // The trigger must go before the insert, or each row would be indexed. Seven padded digits make
  // the timestamps ascend as text up to 2,000,000 rows, and the checkpoint empties the write-ahead
  // log before anything is measured.
  bench::Require(sql->ExecScript(fmt::format(R"(
      PRAGMA synchronous=OFF;
      DROP TRIGGER log_entries_ai;
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {})
      INSERT INTO log_entries (component, timestamp, text)
      SELECT iif(i <= 200, 'quiet', 'busy'), printf('2099/01/01 00:00:00.%07d', i),
             'request ' || i || ' answered' FROM n;
      PRAGMA wal_checkpoint(TRUNCATE))",
                                             rows))
                     .has_value(),
                 "fill");
  return db;
}

bool measurePages(logdb::LogDB& large, logdb::LogDB& small, const std::string& component) {
  const logdb::Filter filter{.components = {component}};
  auto page = [&](logdb::LogDB& db) {
    return 1e6 * secondsOf([&] {
             // The page asks for 500 rows, but "quiet" has just 200, so that is the least to
             // expect.
             bench::Require(db.QueryLatestWithLevels({}, filter, 500).value().size() >= 200,
                            "page");
           });
  };
  auto tail = [&](logdb::LogDB& db) {
    // Looked up outside the timed part. Ten rows of the component must follow newest - 10: for
    // "quiet", ids 191 to 200.
    const int64_t newest = db.QueryLatestWithLevels({}, filter, 1).value().at(0).id;
    return 1e6 * secondsOf([&] {
             bench::Require(
                 db.QueryAfterIDWithLevels({}, filter, newest - 10, 100).value().size() == 10,
                 "tail");
           });
  };
  auto compare = [&](std::string_view what, auto measure) {
    auto times =
        bench::Medians(101, [&] { return measure(large); }, [&] { return measure(small); });
    // A time on the large database may be at most twice that on the small one.
    return bench::Report(fmt::format("{}, {}, 2 million rows", what, component), "µs",
                         "20,000 rows", times, 0, 2);
  };
  const bool page_met = compare("newest page", page);
  // The call stands first, so the tail is measured and reported even when the page missed its
  // bound.
  return compare("tail", tail) && page_met;
}

// Drops the reply, and notes the most memory that the process held meanwhile.
class Download final : public http::ResponseWriter {
 public:
  // Counts calls of write, not lines; exportPeak relies on one call per row and one more.
  int64_t records = 0;
  double peak_kib = 0;

  void Abort() override { bench::Require(false, "export broke off"); }

 private:
  bool write(std::string_view) override {
    // Samples the first write and every thousandth after it, which keeps the reading of /proc
    // rare.
    if (records++ % 1000 == 0) {
      const std::string status = os::ReadFile("/proc/self/status").value();
      // RssAnon leaves out pages mapped from files, so the database file itself does not count.
      const auto rest = text::Fields(text::Cut(status, "RssAnon:").value().second);
      peak_kib = std::max(peak_kib, text::ParseFloat(rest.at(0)).value());
    }
    return true;
  }
  bool flush() override { return true; }
};

double exportPeak(logdb::LogDB& db, int rows) {
  http::Request request{.query = {{"components", "busy,quiet"}}};
  Download download;
  logapi::HandleLogExport({.db = &db}, request, download);
  bench::Require(download.records == rows + 1, "export is incomplete");
  return download.peak_kib;
}

bool run(const std::string& dir) {
  auto small = filled(dir + "/small.db", kSmall), large = filled(dir + "/large.db", kLarge);
  // Taken before the large export, whose memory the process might still hold and so raise this
  // figure.
  const double small_peak = exportPeak(*small, kSmall);
  bool met = bench::Report("memory during an export, 2 million rows", "KiB", "20,000 rows",
                           {exportPeak(*large, kLarge), small_peak}, 0, 1.5);
  // Unlike &&, &= evaluates its right side each time, so both components are measured after a
  // miss.
  for (const char* component : {"busy", "quiet"}) met &= measurePages(*large, *small, component);
  // Ingest runs whatever `met` says, because it stands on the left.
  return measureIngest(dir) && met;
}

}  // namespace
}  // namespace tovak

int main() { return tovak::bench::RunInFolder("bench-logs-*", tovak::run); }
