/*
 * Moves log lines from callers to SQLite through a queue in memory. Insert appends under
 * batch_mutex_, and a full batch or an alarm fires flush_due_, which wakes flushWorker; Flush then
 * takes the whole queue and writes it in one transaction. A batch that meets a locked file goes
 * back to the front of the queue, and one that fails otherwise is dropped and reported. Where both
 * mutexes are needed, flush_mutex_ is taken first. Close refuses new lines, stops the workers, and
 * only then writes the rest and closes the pools.
 */
#include "backend/pkg/logdb/logdb.h"

#include <algorithm>
#include <iterator>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/logdb/prune.h"
#include "backend/pkg/logdb/schema.h"
#include "base/os/file.h"
#include "base/sync/timer.h"

namespace tovak::logdb {
namespace {

constexpr Duration kFirstPruneDelay = 2min;
constexpr int kCloseRetries = 2;
constexpr Duration kCloseRetryPause = 1s;

// The report of a dropped batch comes back through Insert. Were it queued, it would fail and be
// reported in its turn, at every flush for as long as the disk stays full.
thread_local bool reporting_drop = false;

void reportDrop(size_t count, const Error& error) {
  reporting_drop = true;
  Defer done([] { reporting_drop = false; });
  launcherlog::Error("[LogDB] Dropping {} entries after non-retryable flush error: {}", count,
                     error);
}

}  // namespace

Result<std::shared_ptr<LogDB>> LogDB::Open(Config config, Clock& clock) {
  TRY(os::MkdirAll(os::Dir(config.db_path)), "failed to create directory for database {}",
      config.db_path);
  // It holds what the components log, secrets among them.
  auto warn = [](const Error& error) {
    launcherlog::Warn("[LogDB] Failed to restrict permissions: {}", error);
  };
  // Done before the first connection, because SQLite gives the -wal and -shm files the permissions
  // of the database file.
  if (auto made = sqlite::MakePrivate(config.db_path, warn); !made) warn(made.error());
  std::shared_ptr<LogDB> db(new LogDB(std::move(config), clock));
  PrepareFile(db->writers_);
  // The tasks get a plain pointer: a shared_ptr would keep the object alive, and the destructor
  // that stops them would not run.
  db->tasks_.Go(std::bind_front(&LogDB::flushWorker, db.get()));
  db->tasks_.Go(std::bind_front(&LogDB::pruneWorker, db.get()));
  return db;
}

LogDB::LogDB(Config config, Clock& clock)
    : config_(std::move(config)),
      clock_(clock),
      writers_(config_.db_path, WriterOptions()),
      readers_(config_.db_path, ReaderOptions()) {}

LogDB::~LogDB() { (void)Close(); }

void LogDB::Insert(std::string_view component, std::string_view timestamp, std::string_view level,
                   std::string_view text, int pid) {
  if (reporting_drop) return;
  LogEntry entry{.component = std::string(component),
                 .timestamp = std::string(timestamp),
                 .level = std::string(level.empty() ? "INFO" : level),
                 .pid = pid,
                 .text = std::string(text)};
  std::lock_guard lock(batch_mutex_);
  if (closed_) return;
  if (batch_.size() >= kMaxBacklog) batch_.pop_front();
  batch_.push_back(std::move(entry));
  // Only the line that starts a batch sets the alarm; the later ones are written with it.
  if (batch_.size() == 1) scheduleFlush();
  if (batch_.size() >= config_.batch_size) flush_due_.Fire();
}

// Instead of a ticker, which would wake an idle machine ten times a second.
void LogDB::scheduleFlush() {
  // Captures a copy of the signal and not this, so a late alarm does not touch a LogDB that is
  // gone.
  clock_.SetAlarm(config_.flush_interval, [due = flush_due_] { due.Fire(); });
}

void LogDB::Flush() {
  std::lock_guard flushing(flush_mutex_);
  Batch entries;
  {
    std::lock_guard lock(batch_mutex_);
    entries.swap(batch_);
  }
  const size_t count = entries.size();
  if (count == 0) return;
  auto written = writeBatch(entries);
  if (written) return;
  if (!written.error().Is(sqlite::kErrBusy)) return reportDrop(count, written.error());
  requeue(std::move(entries));
  launcherlog::Warn("[LogDB] Database locked, re-queued {} entries for retry: {}", count,
                    written.error());
}

Result<void> LogDB::writeBatch(const Batch& entries) {
  auto sql = TRY(writers_.Acquire(), "begin transaction");
  // Names the step under way for the error message; it keeps this value if the transaction cannot
  // even begin.
  std::string_view stage = "begin transaction";
  auto written = sql->Transaction([&]() -> Result<void> {
    stage = "insert entry";
    for (const LogEntry& entry : entries) {
      TRY(sql->Exec(
          "INSERT INTO log_entries (component, timestamp, level, pid, text) VALUES (?, ?, ?, ?, ?)",
          {entry.component, entry.timestamp, entry.level, entry.pid, entry.text}));
    }
    stage = "commit transaction";
    return {};
  });
  return written ? written : Fail(written.error().Wrap(stage));
}

void LogDB::requeue(Batch entries) {
  std::unique_lock lock(batch_mutex_);
  std::ranges::move(batch_, std::back_inserter(entries));
  // The larger of the two is taken first because size_t cannot go below zero: 10,005 entries give
  // 5, and 300 give 0.
  const size_t excess = std::max(entries.size(), kMaxBacklog) - kMaxBacklog;
  entries.erase(entries.begin(), entries.begin() + static_cast<ptrdiff_t>(excess));
  batch_.swap(entries);
  lock.unlock();
  // The queue is not empty now, so the next Insert would not set an alarm.
  scheduleFlush();
  if (excess > 0) {
    launcherlog::Warn("[LogDB] Backlog exceeds {} entries, dropping {} oldest", kMaxBacklog,
                      excess);
  }
}

size_t LogDB::queued() {
  std::lock_guard lock(batch_mutex_);
  return batch_.size();
}

void LogDB::flushWorker(const Context& ctx) {
  while (WaitAny(ctx, flush_due_) != 0) {
    // Taken before the flush, so that a signal fired during it leads to another round.
    flush_due_.Take();
    Flush();
  }
}

void LogDB::pruneWorker(const Context& ctx) {
  if (!ctx.Sleep(std::min(config_.prune_interval, kFirstPruneDelay), clock_)) return;
  Ticker tick(clock_, config_.prune_interval);
  do {
    Prune(ctx, config_, clock_.Now());
  } while (tick.Wait(ctx));
}

Result<void> LogDB::Clear() {
  // Must come before the lock, which Flush takes itself. Lines queued after it survive the
  // clearing.
  Flush();
  std::lock_guard flushing(flush_mutex_);
  auto sql = TRY(writers_.Acquire(), "failed to clear log_entries");
  auto deleted = TRY(sql->Exec("DELETE FROM log_entries"), "failed to clear log_entries");
  launcherlog::Info("[LogDB] Cleared {} log entries", deleted.changes);
  // AUTOINCREMENT keeps its last id in this table, so emptying log_entries alone would not restart
  // the ids.
  if (auto reset = sql->Exec("DELETE FROM sqlite_sequence WHERE name='log_entries'"); !reset) {
    launcherlog::Warn("[LogDB] failed to reset sequence: {}", reset.error());
  }
  if (auto vacuumed = sql->Exec("VACUUM"); !vacuumed) {
    launcherlog::Warn("[LogDB] failed to vacuum: {}", vacuumed.error());
  }
  return {};
}

Result<void> LogDB::Close() {
  if (std::lock_guard lock(batch_mutex_); std::exchange(closed_, true)) return {};
  tasks_.Stop();
  Flush();
  // Only a locked file leaves lines in the queue, so only that is retried: twice, a second apart.
  for (int retry = 0; retry < kCloseRetries && queued() > 0; ++retry) {
    Context().Sleep(kCloseRetryPause, clock_);
    Flush();
  }
  if (size_t lost = queued()) launcherlog::Error("[LogDB] Closing with {} unflushed entries", lost);
  // The writer goes last, because a reader cannot fold the write-ahead log into the file.
  auto readers = readers_.Close();
  TRY(writers_.Close());
  return readers;
}

}  // namespace tovak::logdb
