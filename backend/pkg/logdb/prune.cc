/*
 * Makes one maintenance pass over the log file on a connection of its own. Rows older than the
 * retention go first; if that succeeds and a cap is set, the oldest rows go until the rest is well
 * under the cap, and then the file itself is shrunk. Deleting only moves pages to SQLite's free
 * list, which is why used bytes decide on trimming and file bytes on shrinking. Failures are
 * logged and not returned.
 */
#include "backend/pkg/logdb/prune.h"

#include <algorithm>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/logdb/schema.h"
#include "backend/pkg/logdb/timestamp.h"

namespace tovak::logdb {
namespace {

constexpr int64_t kMegabyte = 1 << 20;
// Rows deleted between two checkpoints, which bounds the write-ahead log.
constexpr int64_t kTrimChunk = 50'000;

struct PageStats {
  int64_t page_size, page_count, free_pages;

  int64_t file_bytes() const { return page_size * page_count; }
  int64_t free_bytes() const { return page_size * free_pages; }
  int64_t used_bytes() const { return file_bytes() - free_bytes(); }
};

// One maintenance pass. Its statements can take many seconds, so each gives way to a shutdown.
class Pass {
 public:
  Pass(const Context& ctx, sqlite::Connection& sql, int64_t cap_mb)
      : ctx_(ctx), sql_(sql), cap_mb_(cap_mb), cap_(cap_mb * kMegabyte) {}

  bool DeleteOlderThan(const std::string& cutoff) {
    // Stamps are compared as text, which sorts by time because the year comes first and the fields
    // have fixed widths.
    auto deleted = erase("DELETE FROM log_entries WHERE timestamp < ?", cutoff);
    if (!deleted) {
      launcherlog::Error("[LogDB] Failed to prune old entries: {}", deleted.error());
    } else if (*deleted > 0) {
      launcherlog::Debug("[LogDB] Pruned {} log entries older than {}", *deleted, cutoff);
    }
    return deleted.has_value();
  }

  void EnforceSizeCap() {
    // VACUUM makes a temporary copy of the whole file.
    if (auto set = run("PRAGMA temp_store=FILE"); !set) {
      launcherlog::Warn("[LogDB] Failed to set temp_store: {}", set.error());
    }
    checkpoint();
    auto stats = pageStats();
    if (!stats) return launcherlog::Error("[LogDB] Failed to read page stats: {}", stats.error());
    // A 600 MB file with 200 MB of free pages uses 400 MB, so under a cap of 512 MB it loses no
    // rows and is only shrunk.
    if (stats->used_bytes() > cap_) {
      if (trimOldest(stats->used_bytes()) > 0) optimizeIndex();
      stats = pageStats();
    }
    if (stats && stats->file_bytes() > cap_) shrinkFile();
  }

 private:
  // Steps to the end, which incremental_vacuum needs: it frees one page for each step.
  Result<void> run(std::string_view statement, const sqlite::Params& params = {}) {
    return sql_.ForEach(ctx_, statement, params, [](const sqlite::Row&) { return Result<void>(); });
  }

  Result<int64_t> number(std::string_view query) { return TRY(sql_.QueryRow(query)).Int(0); }

  Result<int64_t> erase(std::string_view statement, sqlite::Param param) {
    TRY(run(statement, {std::move(param)}));
    // changes() counts the rows of the last write on this connection, so no other write may come
    // in between.
    return number("SELECT changes()");
  }

  Result<PageStats> pageStats() {
    return PageStats{TRY(number("PRAGMA page_size")), TRY(number("PRAGMA page_count")),
                     TRY(number("PRAGMA freelist_count"))};
  }

  void checkpoint() {
    if (auto done = run("PRAGMA wal_checkpoint(TRUNCATE)"); !done) {
      launcherlog::Debug("[LogDB] wal_checkpoint: {}", done.error());
    }
  }

  // How many entries must go for the rest to fill 80 % of the cap.
  int64_t excessEntries(int64_t used_bytes) {
    auto count = number("SELECT COUNT(*) FROM log_entries");
    if (!count) launcherlog::Error("[LogDB] Failed to count entries: {}", count.error());
    // Covers a failed count as well as an empty table, by whose zero the next line would divide.
    if (count.value_or(0) == 0) return 0;
    const int64_t average = std::max<int64_t>(used_bytes / *count, 1);
    // With a cap of 1 MB and 3,000 entries in 3,000,000 bytes, the average is 1000, 838 entries
    // fit into 80 %, and 2162 must go.
    return *count - cap_ * 8 / 10 / average;
  }

  int64_t trimOldest(int64_t used_bytes) {
    const int64_t excess = excessEntries(used_bytes);
    int64_t total = 0;
    while (total < excess) {
      auto deleted = erase(
          "DELETE FROM log_entries WHERE id IN (SELECT id FROM log_entries ORDER BY id LIMIT ?)",
          std::min(excess - total, kTrimChunk));
      if (!deleted) {
        launcherlog::Error("[LogDB] Size cap delete failed after {} entries: {}", total,
                           deleted.error());
      }
      // Without this, a failure or a table that runs out early would loop for ever.
      if (deleted.value_or(0) == 0) break;
      checkpoint();
      total += *deleted;
    }
    if (total > 0) {
      launcherlog::Warn("[LogDB] Size cap of {}MB exceeded, dropped {} oldest entries", cap_mb_,
                        total);
    }
    return total;
  }

  // Until its segments are merged, deletions only make the full-text index larger.
  void optimizeIndex() {
    if (auto done = run("INSERT INTO log_fts(log_fts) VALUES('optimize')"); !done) {
      launcherlog::Warn("[LogDB] Failed to optimize FTS index: {}", done.error());
    }
  }

  void shrinkFile() {
    if (auto done = run("PRAGMA incremental_vacuum"); !done) {
      launcherlog::Debug("[LogDB] incremental_vacuum: {}", done.error());
    }
    auto stats = pageStats();
    if (!stats) return;
    // A file made without auto-vacuum shrinks only by being rebuilt.
    if (stats->file_bytes() > cap_ && stats->free_bytes() > cap_ / 10) {
      // Tried only when free pages exceed a tenth of the cap, since they are what a rebuild gains.
      if (auto done = run("VACUUM"); !done) {
        launcherlog::Warn("[LogDB] VACUUM failed, database file stays at {}MB: {}",
                          stats->file_bytes() / kMegabyte, done.error());
      }
    }
    // In WAL mode a vacuum goes to the log first, and the file gets shorter only when that is
    // folded in.
    checkpoint();
  }

  const Context& ctx_;
  sqlite::Connection& sql_;
  const int64_t cap_mb_, cap_;
};

std::string retentionCutoff(const Config& config, Time now) {
  Civil civil = config.zone.ToCivil(now);
  // The day may fall to zero or below: 1 January less 7 is day -6, which ToTime reads as 25
  // December. Working in calendar days keeps the time of day across a clock change.
  civil.day -= config.retention_days;
  return SecondText(config.zone.ToTime(civil), config.zone);
}

}  // namespace

void Prune(const Context& ctx, const Config& config, Time now) {
  // Declared before the lease, which must be given back while the pool exists.
  Pool pool(config.db_path, WriterOptions());
  auto sql = pool.Acquire();
  if (!sql) {
    return launcherlog::Error("[LogDB] Failed to acquire maintenance connection: {}", sql.error());
  }
  Pass pass(ctx, **sql, config.max_size_mb);
  if (pass.DeleteOlderThan(retentionCutoff(config, now)) && config.max_size_mb >= 1) {
    pass.EnforceSizeCap();
  }
}

}  // namespace tovak::logdb
