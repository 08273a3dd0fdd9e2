/*
 * Keeps samples in SQLite at four resolutions, from ten seconds to an hour. Writes of samples go
 * to the raw table; Downsample() folds each table into the next coarser one, Cleanup() deletes
 * what has outlived its tier, and Query() reads one tier chosen by the length of the range. The
 * list of tiers drives all of these, and they rely on its order from fine to coarse. The scheduler
 * runs downsampling and cleanup in turn on one task.
 */
#include "backend/pkg/metrics/store.h"

#include <algorithm>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/sync/timer.h"

namespace tovak::metrics {
namespace {

struct Tier {
  Resolution resolution;
  std::string_view table;
  int64_t bucket_seconds;
  Duration retention;

  bool raw() const { return resolution == "10s"; }
  // Rounds down to the start of the bucket: 125 in buckets of 60 s gives 120.
  int64_t BucketOf(int64_t timestamp) const { return timestamp / bucket_seconds * bucket_seconds; }
};

// Each is filled from the one before it.
constexpr Tier kTiers[] = {
    {"10s", "metrics_10s", 10, 1h},
    {"1m", "metrics_1m", 60, 24h},
    {"10m", "metrics_10m", 600, 7 * 24h},
    {"1h", "metrics_1h", 3600, 365 * 24h},
};

// WAL lets readers go on during a write, and the timeout makes a statement wait up to 5 s for a
// lock before it fails. The last two hold only for the connection, so they are set at every
// opening.
constexpr const char* kPragmas[] = {"PRAGMA journal_mode=WAL", "PRAGMA busy_timeout=5000",
                                    "PRAGMA synchronous=NORMAL"};

// Filled in by fmt, hence the doubled braces for a literal {}. The primary key is what makes
// INSERT OR REPLACE overwrite a bucket instead of adding a second row.
constexpr char kTierSchema[] = R"(
  CREATE TABLE IF NOT EXISTS {0} (
    timestamp INTEGER NOT NULL,
    metric    TEXT NOT NULL,
    labels    TEXT NOT NULL DEFAULT '{{}}',
    {1},
    PRIMARY KEY (timestamp, metric, labels));
  CREATE INDEX IF NOT EXISTS idx_{0}_ts ON {0}(timestamp);
  CREATE INDEX IF NOT EXISTS idx_{0}_metric ON {0}(metric, timestamp);)";
constexpr char kRawColumns[] = "value REAL NOT NULL";
constexpr char kAggregateColumns[] =
    "avg REAL NOT NULL, min REAL NOT NULL, max REAL NOT NULL, count INTEGER NOT NULL";
constexpr char kStateSchema[] = R"(
  CREATE TABLE IF NOT EXISTS metrics_downsample_state (
    source_resolution TEXT PRIMARY KEY,
    last_processed    INTEGER NOT NULL DEFAULT 0);)";

std::string schema() {
  std::string script;
  for (const Tier& tier : kTiers) {
    script += fmt::format(kTierSchema, tier.table, tier.raw() ? kRawColumns : kAggregateColumns);
  }
  return script + kStateSchema;
}

const Tier& selectResolution(TimeRange range) {
  for (const Tier& tier : kTiers) {
    // A range of exactly one hour still gets the raw samples, and one second more the minute tier.
    // Only the length of the range counts, not its age.
    if (range.end - range.start <= tier.retention) return tier;
  }
  return std::span(kTiers).back();
}

// The bucket at the cutoff gets only its first source row for now. The next step begins at that
// same row and so replaces the bucket with a whole one. Returns the number of rows written.
Result<int64_t> downsampleTier(sqlite::Connection& sql, const Tier& source, const Tier& target,
                               int64_t now) {
  auto state = TRY(
      sql.FindRow("SELECT last_processed FROM metrics_downsample_state WHERE source_resolution = ?",
                  {source.resolution}));
  const int64_t watermark = state ? state->Int(0) : 0;
  // At 1000 with buckets of 60 s, the current bucket starts at 960 and the cutoff is 900. The step
  // runs from the last cutoff up to this one, or from 0 when no state is stored.
  const int64_t cutoff = target.BucketOf(now) - target.bucket_seconds;
  if (watermark >= cutoff) return 0;

  // Averages are weighted by their counts: 10 over 6 samples and 20 over 2 give 100 / 8 = 12.5,
  // not 15. Table names cannot be bound as parameters, so they are formatted in from the constants
  // above.
  const std::string aggregate = fmt::format(
      "INSERT OR REPLACE INTO {0} (timestamp, metric, labels, avg, min, max, count) "
      "SELECT timestamp / {1} * {1} AS bucket, metric, labels, {2} FROM {3} "
      "WHERE timestamp BETWEEN ? AND ? GROUP BY bucket, metric, labels",
      target.table, target.bucket_seconds,
      source.raw() ? "AVG(value), MIN(value), MAX(value), COUNT(*)"
                   : "SUM(avg * count) / SUM(count), MIN(min), MAX(max), SUM(count)",
      source.table);
  // The rows go in before the new watermark. If the second statement fails, the next run starts
  // from the old watermark and replaces the same buckets.
  const int64_t rows = TRY(sql.Exec(aggregate, {watermark, cutoff})).changes;
  TRY(sql.Exec("INSERT OR REPLACE INTO metrics_downsample_state VALUES (?, ?)",
               {source.resolution, cutoff}));
  return rows;
}

}  // namespace

Result<std::unique_ptr<Store>> NewStore(const std::string& path, Clock& clock) {
  TRY(sqlite::MakePrivate(path,
                          [](const Error& error) {
                            launcherlog::Warn("[Metrics Store] Failed to restrict permissions: {}",
                                              error);
                          }),
      "failed to open metrics database");
  auto sql = TRY(sqlite::Connection::Open(path), "failed to open metrics database");
  for (const char* pragma : kPragmas) {
    if (auto set = sql->ExecScript(pragma); !set) {
      launcherlog::Warn("[Metrics Store] Failed to set {}: {}", pragma, set.error());
    }
  }
  TRY(sql->ExecScript(schema()), "failed to initialize metrics schema");
  launcherlog::Info("[Metrics Store] Initialized at {} (WAL mode)", path);
  return std::make_unique<Store>(std::move(sql), clock);
}

// Samples at 1003 and 1009 both land on 1000, where the later write replaces the earlier one for
// the same metric and labels. Labels are compared as text, so equal labels must be written in the
// same way.
Result<void> Store::WriteRaw(const RawSample& sample) {
  TRY(sql_->Exec(
      "INSERT OR REPLACE INTO metrics_10s (timestamp, metric, labels, value) VALUES (?, ?, ?, ?)",
      {kTiers[0].BucketOf(sample.timestamp), sample.metric, sample.labels, sample.value}));
  return {};
}

Result<void> Store::WriteRawBatch(std::span<const RawSample> samples) {
  if (samples.empty()) return {};
  return sql_->Transaction([&]() -> Result<void> {
    for (const RawSample& sample : samples) TRY(WriteRaw(sample));
    return {};
  });
}

Result<QueryResult> Store::Query(MetricType metric, const std::string& labels, TimeRange range) {
  const Tier& tier = selectResolution(range);
  // Raw rows are shaped as aggregates of one sample, so that one reader serves both kinds of
  // table. The bounds are inclusive and apply to bucket starts: a range from 130 leaves out the
  // minute bucket at 120.
  const std::string query = fmt::format(
      "SELECT timestamp, {} FROM {} "
      "WHERE metric = ? AND labels = ? AND timestamp BETWEEN ? AND ? ORDER BY timestamp",
      tier.raw() ? "value, value, value, 1" : "avg, min, max, count", tier.table);
  QueryResult result{
      .metric = std::string(metric), .labels = labels, .resolution = tier.resolution};
  TRY(sql_->ForEach({}, query,
                    {metric, labels, range.start.unix_seconds(), range.end.unix_seconds()},
                    [&](const sqlite::Row& row) {
                      result.samples.push_back({row.Int(0), row.Real(1), row.Real(1), row.Real(2),
                                                row.Real(3), row.Int(4)});
                      return Result<void>();
                    }));
  return result;
}

// Looks only at the raw table, where a metric that is no longer written keeps its last sample
// until cleanup removes it. The caller must check the timestamp to know whether the value is
// current.
Result<std::optional<RawSample>> Store::GetLatest(MetricType metric, const std::string& labels) {
  auto row =
      TRY(sql_->FindRow("SELECT timestamp, value FROM metrics_10s WHERE metric = ? AND labels = ? "
                        "ORDER BY timestamp DESC LIMIT 1",
                        {metric, labels}));
  if (!row) return std::nullopt;
  return RawSample{row->Int(0), metric, labels, row->Real(1)};
}

Result<std::vector<std::string>> Store::GetDistinctLabels(MetricType metric) {
  auto rows =
      TRY(sql_->Query("SELECT labels FROM metrics_10s WHERE metric = ?1 UNION "
                      "SELECT labels FROM metrics_1m WHERE metric = ?1",
                      {metric}));
  std::vector<std::string> labels;
  for (const sqlite::Row& row : rows) labels.push_back(row.Text(0));
  std::ranges::sort(labels);
  return labels;
}

int64_t Store::GetEarliestTimestamp() {
  int64_t earliest = 0;
  for (const Tier& tier : kTiers) {
    auto row = sql_->QueryRow(fmt::format("SELECT MIN(timestamp) FROM {}", tier.table));
    // A failed query counts as 0, and a 0 is passed over, so one bad table does not hide the times
    // of the others.
    const int64_t first = row ? row->Int(0) : 0;
    if (first > 0 && (earliest == 0 || first < earliest)) earliest = first;
  }
  return earliest;
}

void Store::Downsample() {
  // Going from fine to coarse lets the rows of one step feed the next in the same call. A failed
  // step is logged and the others still run.
  for (size_t i = 1; i < std::size(kTiers); ++i) {
    const Tier &source = kTiers[i - 1], &target = kTiers[i];
    auto rows = downsampleTier(*sql_, source, target, clock_.Now().unix_seconds());
    if (!rows) {
      launcherlog::Error("[Metrics Store] Error downsampling {}->{}: {}", source.resolution,
                         target.resolution, rows.error());
    } else if (*rows > 0) {
      launcherlog::Debug("[Metrics Store] Downsampled {} rows from {} to {}", *rows, source.table,
                         target.table);
    }
  }
}

void Store::Cleanup() {
  const Time now = clock_.Now();
  for (const Tier& tier : kTiers) {
    auto deleted = sql_->Exec(fmt::format("DELETE FROM {} WHERE timestamp < ?", tier.table),
                              {(now - tier.retention).unix_seconds()});
    if (!deleted) {
      launcherlog::Error("[Metrics Store] Error cleaning {}: {}", tier.table, deleted.error());
    } else if (deleted->changes > 0) {
      launcherlog::Debug("[Metrics Store] Cleaned {} old samples from {}", deleted->changes,
                         tier.table);
    }
  }
}

void Scheduler::Start() {
  tasks_.Go(std::bind_front(&Scheduler::run, this));
  launcherlog::Info("[Metrics Scheduler] Started (downsample: {}, cleanup: {})",
                    downsample_interval_, cleanup_interval_);
}

void Scheduler::Stop() {
  std::call_once(stopped_, [this] {
    tasks_.Stop();
    launcherlog::Info("[Metrics Scheduler] Stopped");
  });
}

// Downsampling goes first, so that after a long stop the last samples are kept before they expire.
void Scheduler::run(const Context& ctx) {
  Ticker downsample(clock_, downsample_interval_), cleanup(clock_, cleanup_interval_);
  store_.Downsample();
  store_.Cleanup();
  // The loop ends when WaitAny() gives 0. If both tickers are due, downsampling again comes first,
  // so that rows are carried over before cleanup may delete them.
  while (WaitAny(ctx, downsample, cleanup) != 0) {
    if (downsample.Take()) store_.Downsample();
    if (cleanup.Take()) store_.Cleanup();
  }
}

}  // namespace tovak::metrics
