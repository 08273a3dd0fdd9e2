// The vocabulary of host and process metrics.

#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/time.h"

namespace tovak::metrics {

// One of the constants below, as a rule.
using MetricType = std::string_view;

// Percent of all CPU time.
inline constexpr MetricType kCPUUsage = "cpu_usage", kCPUUser = "cpu_user",
                            kCPUSystem = "cpu_system", kCPUIOWait = "cpu_iowait",
                            kCPUOther = "cpu_other";
inline constexpr MetricType kLoadAvg1 = "load_avg_1", kLoadAvg5 = "load_avg_5",
                            kLoadAvg15 = "load_avg_15";
// Bytes.
inline constexpr MetricType kMemoryUsed = "memory_used", kMemoryCached = "memory_cached",
                            kMemoryAvailable = "memory_available";
// Bytes, by device, fstype, mount and role.
inline constexpr MetricType kDiskTotal = "disk_total", kDiskUsed = "disk_used",
                            kDiskFree = "disk_free";
// Bytes, by role.
inline constexpr MetricType kDirSize = "dir_size";
// Bytes a second: by device, by interface, and by kind of peer.
inline constexpr MetricType kDiskRead = "disk_read", kDiskWrite = "disk_write";
inline constexpr MetricType kNetRx = "net_rx", kNetTx = "net_tx";
inline constexpr MetricType kNetUpstreamTx = "net_upstream_tx", kNetUpstreamRx = "net_upstream_rx",
                            kNetOtherTx = "net_other_tx", kNetOtherRx = "net_other_rx";
// By component: percent of the whole machine, and KiB.
inline constexpr MetricType kProcessCPU = "process_cpu", kProcessMemory = "process_memory";

using Labels = std::map<std::string, std::string>;
inline constexpr char kNoLabels[] = "{}";

// The form in which labels are stored and compared: {"a":"1","b":"2"}, sorted and unescaped.
std::string String(const Labels& labels);
// One value of such a text; empty when it lacks the key.
std::string ExtractLabelValue(std::string_view labels, std::string_view key);

struct RawSample {
  int64_t timestamp = 0;  // Unix seconds.
  MetricType metric;
  std::string labels = kNoLabels;
  double value = 0;
};

// One bucket of a tier. `value` is its average.
struct QuerySample {
  int64_t timestamp = 0;
  double value = 0, avg = 0, min = 0, max = 0;
  int64_t count = 0;  // Of the raw samples behind it.
};

// "10s", "1m", "10m" or "1h".
using Resolution = std::string_view;

struct QueryResult {
  std::string metric;
  std::string labels;
  Resolution resolution;
  std::vector<QuerySample> samples;  // Oldest first.
};

// Both ends are included.
struct TimeRange {
  Time start, end;
};

}  // namespace tovak::metrics
