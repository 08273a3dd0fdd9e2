// What the metrics routes answer. GB is 2^30 bytes and MB 2^20; point timestamps are RFC 3339 in
// the local zone.

#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace tovak::metricsapi {

// As in the other records here, kFields ties each member to its JSON key and sets the order of
// output. Renaming a member leaves the reply alone; changing a key or the order changes what
// clients and the text comparisons in the tests see.
struct CurrentCPU {
  double usage = 0;
  int cores = 0;
  double load1 = 0;
  double load5 = 0;
  double load15 = 0;

  static constexpr auto kFields = json::Fields(
      json::Field("usage", &CurrentCPU::usage), json::Field("cores", &CurrentCPU::cores),
      json::Field("load1", &CurrentCPU::load1), json::Field("load5", &CurrentCPU::load5),
      json::Field("load15", &CurrentCPU::load15));
};

// All three stay 0 when there is nothing to read, so a total of 0 means unknown rather than a
// machine without memory.
struct CurrentMemory {
  double used_gb = 0;
  double total_gb = 0;
  double percent = 0;

  static constexpr auto kFields = json::Fields(json::Field("usedGB", &CurrentMemory::used_gb),
                                               json::Field("totalGB", &CurrentMemory::total_gb),
                                               json::Field("percent", &CurrentMemory::percent));
};

// Totals over the file systems that count, with each device taken once. The percentage runs from 0
// to 100: 2 GB used of 8 gives 25.
struct CurrentDisk {
  double used_gb = 0;
  double total_gb = 0;
  double percent = 0;
  // Megabytes per second, not megabits, summed over the devices.
  double io_read_mbps = 0;
  double io_write_mbps = 0;

  static constexpr auto kFields = json::Fields(
      json::Field("usedGB", &CurrentDisk::used_gb), json::Field("totalGB", &CurrentDisk::total_gb),
      json::Field("percent", &CurrentDisk::percent),
      json::Field("ioReadMBps", &CurrentDisk::io_read_mbps),
      json::Field("ioWriteMBps", &CurrentDisk::io_write_mbps));
};

struct CurrentNetwork {
  // Megabytes per second here too, as the JSON key's capital B says.
  double upstream_mbps = 0;
  double other_mbps = 0;

  static constexpr auto kFields =
      json::Fields(json::Field("upstreamMBps", &CurrentNetwork::upstream_mbps),
                   json::Field("otherMBps", &CurrentNetwork::other_mbps));
};

struct CurrentResponse {
  // A number, unlike the textual timestamps of chart points.
  int64_t timestamp = 0;
  CurrentCPU cpu;
  CurrentMemory memory;
  CurrentDisk disk;
  CurrentNetwork network;

  static constexpr auto kFields = json::Fields(
      json::Field("timestamp", &CurrentResponse::timestamp),
      json::Field("cpu", &CurrentResponse::cpu), json::Field("memory", &CurrentResponse::memory),
      json::Field("disk", &CurrentResponse::disk),
      json::Field("network", &CurrentResponse::network));
};

// Carries no unit. In a chart the enclosing series names it; in the process answer CPU is in
// percent and memory in MB.
struct ChartPoint {
  std::string timestamp;
  double value = 0;

  static constexpr auto kFields = json::Fields(json::Field("timestamp", &ChartPoint::timestamp),
                                               json::Field("value", &ChartPoint::value));
};

struct ChartSeries {
  std::string name;
  std::string unit;
  std::string color;
  // Written even when empty, so a series without samples appears with "data":[] instead of
  // vanishing.
  std::vector<ChartPoint> data;

  static constexpr auto kFields = json::Fields(
      json::Field("name", &ChartSeries::name), json::Field("unit", &ChartSeries::unit),
      json::Field("color", &ChartSeries::color), json::Field("data", &ChartSeries::data));
};

// Stands for a device rather than a single mount. If /dev/sda is mounted at /a/logs and /host,
// there is one entry, with /host as its mount point and both roles in the list.
struct ChartMountInfo {
  std::string mount_point;
  std::string device;
  double used_gb = 0;
  double total_gb = 0;
  std::vector<std::string> roles;

  static constexpr auto kFields =
      json::Fields(json::Field("mountPoint", &ChartMountInfo::mount_point),
                   json::Field("device", &ChartMountInfo::device),
                   json::Field("usedGB", &ChartMountInfo::used_gb),
                   json::Field("totalGB", &ChartMountInfo::total_gb),
                   json::Field("roles", &ChartMountInfo::roles));
};

// What the directory of a role holds itself, as opposed to the use of the whole file system in
// ChartMountInfo. Two roles on one device thus have a size each.
struct ChartDirSize {
  std::string role;
  double size_gb = 0;

  static constexpr auto kFields = json::Fields(json::Field("role", &ChartDirSize::role),
                                               json::Field("sizeGB", &ChartDirSize::size_gb));
};

// Wraps the list so that throughput sits under "io" and stays apart from the series at the top
// level of the chart.
struct IOData {
  std::vector<ChartSeries> series;

  static constexpr auto kFields = json::Fields(json::Field("series", &IOData::series));
};

struct LoadAverageData {
  double load1 = 0;
  double load5 = 0;
  double load15 = 0;

  static constexpr auto kFields = json::Fields(json::Field("load1", &LoadAverageData::load1),
                                               json::Field("load5", &LoadAverageData::load5),
                                               json::Field("load15", &LoadAverageData::load15));
};

struct LoadAverageResponse {
  LoadAverageData current;
  // Gives the load its scale: a load of 4 keeps half of 8 cores busy.
  int cores = 0;
  // A std::map, so the keys are held in sorted order.
  std::map<std::string, std::vector<ChartPoint>> sparkline;

  static constexpr auto kFields =
      json::Fields(json::Field("current", &LoadAverageResponse::current),
                   json::Field("cores", &LoadAverageResponse::cores),
                   json::Field("sparkline", &LoadAverageResponse::sparkline));
};

// One shape for every chart. Each metric fills the parts it needs and OmitEmpty drops the rest: a
// CPU chart has series, a disk chart has mounts, dirSizes and io. The first three keys are written
// in any case.
struct ChartResponse {
  std::string metric;
  std::string range;
  std::string chart_type;
  std::vector<ChartSeries> series;
  std::vector<ChartMountInfo> mounts;
  std::vector<ChartDirSize> dir_sizes;
  std::optional<IOData> io;
  std::optional<LoadAverageResponse> load_average;
  // The time of the newest sample. Left empty, it disappears from the reply.
  std::string latest_timestamp;

  static constexpr auto kFields = json::Fields(
      json::Field("metric", &ChartResponse::metric), json::Field("range", &ChartResponse::range),
      json::Field("chartType", &ChartResponse::chart_type),
      json::Field("series", &ChartResponse::series).OmitEmpty(),
      json::Field("mounts", &ChartResponse::mounts).OmitEmpty(),
      json::Field("dirSizes", &ChartResponse::dir_sizes).OmitEmpty(),
      json::Field("io", &ChartResponse::io).OmitEmpty(),
      json::Field("loadAverage", &ChartResponse::load_average).OmitEmpty(),
      json::Field("latestTimestamp", &ChartResponse::latest_timestamp).OmitEmpty());
};

// Nothing is omitted here. Without samples the answer is an empty earliest timestamp, an age of 0
// and "1h" as the one range, so a client always has something to offer.
struct AvailabilityResponse {
  std::string earliest_timestamp;
  int64_t data_age_seconds = 0;
  std::vector<std::string> available_ranges;

  static constexpr auto kFields =
      json::Fields(json::Field("earliestTimestamp", &AvailabilityResponse::earliest_timestamp),
                   json::Field("dataAgeSeconds", &AvailabilityResponse::data_age_seconds),
                   json::Field("availableRanges", &AvailabilityResponse::available_ranges));
};

// A metric without a sample shows as 0: a process with just a memory sample of 2 MB gives
// cpuPercent 0 and memoryMB 2.
struct ProcessCurrent {
  double cpu_percent = 0;
  double memory_mb = 0;

  static constexpr auto kFields =
      json::Fields(json::Field("cpuPercent", &ProcessCurrent::cpu_percent),
                   json::Field("memoryMB", &ProcessCurrent::memory_mb));
};

struct ProcessMetricsResponse {
  std::string component;
  // The range as the answer names it, "1h" when the request gave none.
  std::string range;
  std::vector<ChartPoint> cpu;
  std::vector<ChartPoint> memory;
  // Absent without samples, whereas the two lists are then written as []. This keeps "no data"
  // apart from a process that uses nothing.
  std::optional<ProcessCurrent> current;

  static constexpr auto kFields =
      json::Fields(json::Field("component", &ProcessMetricsResponse::component),
                   json::Field("range", &ProcessMetricsResponse::range),
                   json::Field("cpu", &ProcessMetricsResponse::cpu),
                   json::Field("memory", &ProcessMetricsResponse::memory),
                   json::Field("current", &ProcessMetricsResponse::current).OmitEmpty());
};

// handleMetrics fills this by position. All three members are strings, so reordering them would
// still compile and silently swap the texts.
struct MetricDescriptor {
  std::string name;
  std::string description;
  std::string unit;

  static constexpr auto kFields =
      json::Fields(json::Field("name", &MetricDescriptor::name),
                   json::Field("description", &MetricDescriptor::description),
                   json::Field("unit", &MetricDescriptor::unit));
};

}  // namespace tovak::metricsapi
