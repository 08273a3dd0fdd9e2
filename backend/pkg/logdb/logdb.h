// Every log line of every component, in one SQLite file with a full-text index. Lines are queued in
// memory and written in batches; old ones are pruned by age and by the file's size. A full disk or
// a damaged file costs lines and nothing else.

#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/pkg/logdb/pool.h"
#include "base/sync/signal.h"
#include "base/sync/task_group.h"

namespace tovak::logdb {

struct Config {
  std::string db_path;
  size_t batch_size = 100;  // So many queued lines are written without waiting for the interval.
  Duration flush_interval = 100ms;
  int retention_days = 7;
  Duration prune_interval = 1h;
  int64_t max_size_mb = 512;  // Below 1 there is no cap.
  Zone zone = Zone::Local();  // That of the stored timestamps.
};

struct LogEntry {
  int64_t id = 0;  // Rises in the order of arrival, whatever the timestamps say.
  std::string component;
  std::string timestamp;  // See timestamp.h.
  std::string level;
  int pid = 0;
  std::string text;  // Any bytes.
};

using Entries = std::vector<LogEntry>;
using Names = std::vector<std::string>;

// Which lines a reader wants. Names match exactly.
struct Filter {
  Names components;  // None matches no line, except in Search, where it matches all.
  Names levels;      // None matches all.
  // Both are cut to the second and inclusive, but 10:00:00.250 lies after an end of 10:00:00.
  std::optional<Time> start, end;
};

// Safe for any number of threads. Readers see only what has been flushed, and never log.
class LogDB {
 public:
  // Beyond this many queued lines, the oldest are dropped.
  static constexpr size_t kMaxBacklog = 10'000;

  // Fails only for want of the directory. Trouble with the file is logged, now and at each flush.
  static Result<std::shared_ptr<LogDB>> Open(Config config, Clock& clock = SystemClock());
  ~LogDB();

  // Queues a line. It does no I/O, never logs, and after Close does nothing.
  void Insert(std::string_view component, std::string_view timestamp, std::string_view level,
              std::string_view text, int pid);
  // Writes what is queued now, for a producer that must not outrun the queue.
  void Flush();
  // Deletes every line; ids start again at 1.
  Result<void> Clear();
  // Writes what is left. Readers fail afterwards; a second call does nothing.
  Result<void> Close();

  const Config& config() const { return config_; }

  // Pages, oldest line first: the newest lines, the newest below an id, the oldest above an id.
  Result<Entries> QueryLatestWithLevels(const Context& ctx, const Filter& filter, int limit);
  Result<Entries> QueryBeforeIDWithLevels(const Context& ctx, const Filter& filter,
                                          int64_t before_id, int limit);
  Result<Entries> QueryAfterIDWithLevels(const Context& ctx, const Filter& filter, int64_t after_id,
                                         int limit);
  Result<bool> HasMoreBeforeIDWithLevels(const Context& ctx, const Filter& filter,
                                         int64_t before_id);

  // The same by timestamp. `before` and `after` are exclusive and count to the microsecond.
  Result<Entries> QueryByTimeRange(const Context& ctx, const Filter& filter, int limit);
  Result<Entries> QueryBefore(const Context& ctx, const Filter& filter, Time before, int limit);
  Result<Entries> QueryAfter(const Context& ctx, const Filter& filter, Time after, int limit);
  Result<bool> HasMoreBefore(const Context& ctx, const Filter& filter, Time before);

  // The newest matches of an FTS5 expression, newest first. Bad syntax is an error.
  Result<Entries> Search(const Context& ctx, std::string_view query, const Filter& filter,
                         int limit);
  // Every match, oldest first, from one snapshot and in constant memory. `query` may be empty. An
  // error of `visit` ends the stream and is returned as it is.
  using Visitor = std::function<Result<void>(const LogEntry&)>;
  Result<void> StreamFiltered(const Context& ctx, const Filter& filter, std::string_view query,
                              const Visitor& visit);

  Result<Names> GetComponents();
  // The zero time for a component without lines. Fail unless the stamp has microseconds.
  Result<Time> GetOldestTimestamp(std::string_view component);
  Result<Time> GetNewestTimestamp(std::string_view component);
  Result<int64_t> Count();
  Result<std::map<std::string, int64_t>> CountByComponent();

 private:
  using Batch = std::deque<LogEntry>;

  LogDB(Config config, Clock& clock);

  void scheduleFlush();
  void flushWorker(const Context& ctx);
  void pruneWorker(const Context& ctx);
  Result<void> writeBatch(const Batch& entries);
  void requeue(Batch entries);
  size_t queued();

  const Config config_;
  Clock& clock_;
  Pool writers_;
  Pool readers_;

  // Held from taking a batch until it is written or back in the queue, which keeps lines in order.
  // Insert never takes it.
  std::mutex flush_mutex_;
  // Never held while logging: our own log lines come back through Insert.
  std::mutex batch_mutex_;
  Batch batch_;
  bool closed_ = false;

  Signal flush_due_;
  TaskGroup tasks_;
};

}  // namespace tovak::logdb
