// The time-series database, in four tiers: 10 s for an hour, 1 min for a day, 10 min for a week and
// 1 h for a year.

#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "backend/pkg/metrics/types.h"
#include "base/sqlite/sqlite.h"
#include "base/sync/task_group.h"

namespace tovak::metrics {

// Safe for any number of threads.
class Store {
 public:
  Store(std::unique_ptr<sqlite::Connection> sql, Clock& clock)
      : sql_(std::move(sql)), clock_(clock) {}

  Result<void> Close() { return sql_->Close(); }

  // Timestamps are cut to 10 s, and the last sample of a slot holds. A batch is all or nothing.
  Result<void> WriteRaw(const RawSample& sample);
  Result<void> WriteRawBatch(std::span<const RawSample> samples);

  // From the finest tier whose retention covers the range's length.
  Result<QueryResult> Query(MetricType metric, const std::string& labels, TimeRange range);
  // The newest raw sample, so none after an hour of silence.
  Result<std::optional<RawSample>> GetLatest(MetricType metric, const std::string& labels);
  // The label texts of the last day, sorted.
  Result<std::vector<std::string>> GetDistinctLabels(MetricType metric);
  // In Unix seconds, over all tiers; 0 without samples.
  int64_t GetEarliestTimestamp();

  // Fills each tier from the one before it. Both log their failures and go on.
  void Downsample();
  // Deletes what has outlived its tier's retention.
  void Cleanup();

 private:
  const std::unique_ptr<sqlite::Connection> sql_;
  Clock& clock_;
};

Result<std::unique_ptr<Store>> NewStore(const std::string& path, Clock& clock = SystemClock());

// Downsamples and cleans a store: at the start, and then at each interval.
class Scheduler {
 public:
  Scheduler(Store& store, Duration downsample_interval, Duration cleanup_interval,
            Clock& clock = SystemClock())
      : store_(store),
        downsample_interval_(downsample_interval),
        cleanup_interval_(cleanup_interval),
        clock_(clock) {}

  void Start();
  // Waits for a pass in progress. A second call does nothing.
  void Stop();

 private:
  void run(const Context& ctx);

  Store& store_;
  const Duration downsample_interval_, cleanup_interval_;
  Clock& clock_;
  std::once_flag stopped_;
  TaskGroup tasks_;
};

}  // namespace tovak::metrics
