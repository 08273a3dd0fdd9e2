#include "backend/cmd/korvend/metricsapi/views.h"

#include <algorithm>
#include <map>
#include <set>

namespace tovak::metricsapi {
namespace {

using metrics::ExtractLabelValue;

constexpr double kKilo = 1 << 10, kMega = 1 << 20, kGiga = 1 << 30;

constexpr char kTeal[] = "#007E7F", kLightTeal[] = "#40B4B5", kGreen[] = "#10B981",
               kYellow[] = "#fad11b", kGrey[] = "#9CA3AF";

struct Range {
  std::string_view name;
  std::chrono::seconds span;
};
constexpr Range kRanges[] = {{"1h", 1h},      {"6h", 6h},        {"24h", 24h},
                             {"7d", 7 * 24h}, {"30d", 30 * 24h}, {"1y", 365 * 24h}};

constexpr std::string_view kRoleOrder[] = {"data", "software", "launcher", "logs", "system"};
constexpr std::string_view kVirtualFilesystems[] = {"aufs",     "ramfs",    "tmpfs",    "overlay",
                                                    "devtmpfs", "squashfs", "overlayfs"};

Duration spanOf(std::string_view range) {
  const auto* known = std::ranges::find(kRanges, range, &Range::name);
  return known != std::end(kRanges) ? known->span : 1h;
}

// Unknown roles come last, by name.
bool roleBefore(std::string_view a, std::string_view b) {
  return std::pair(std::ranges::find(kRoleOrder, a), a) <
         std::pair(std::ranges::find(kRoleOrder, b), b);
}

bool isOnRealFilesystem(std::string_view labels) {
  return std::ranges::count(kVirtualFilesystems, ExtractLabelValue(labels, "fstype")) == 0;
}

double percentOf(double part, double whole) { return whole > 0 ? part * 100 / whole : 0; }

// Further roles on one file system, and the shortest path at which it is mounted.
void addRole(ChartMountInfo& entry, const std::string& role, const std::string& mount) {
  if (std::ranges::count(entry.roles, role) == 0) entry.roles.push_back(role);
  if (!mount.empty() && (entry.mount_point.empty() || mount.size() < entry.mount_point.size())) {
    entry.mount_point = mount;
  }
}

// By time rather than by text, which is out of order in the hour that the clocks go back.
std::string latestTimestamp(const ChartResponse& chart) {
  std::pair<Time, std::string> latest;
  for (const ChartSeries& series : chart.io ? chart.io->series : chart.series) {
    if (series.data.empty()) continue;
    const std::string& last = series.data.back().timestamp;
    latest = std::max(latest, {Time::Parse(last).value_or(Time()), last});
  }
  return latest.second;
}

}  // namespace

std::optional<double> Views::latest(const Source& source) const {
  return store_.GetLatest(source.metric, source.labels)
      .value_or(std::nullopt)
      .transform([](const metrics::RawSample& sample) { return sample.value; });
}

double Views::sumOfLatest(const std::vector<Source>& sources) const {
  double sum = 0;
  for (const Source& source : sources) sum += latest(source).value_or(0);
  return sum;
}

std::vector<Views::Source> Views::everySeries(MetricType metric) const {
  std::vector<Source> sources;
  if (auto known = store_.GetDistinctLabels(metric)) {
    for (const std::string& labels : *known) sources.push_back({metric, labels});
  }
  return sources;
}

std::vector<ChartPoint> Views::points(const std::vector<Source>& sources, TimeRange window,
                                      double divisor) const {
  std::map<int64_t, double> sums;
  for (const Source& source : sources) {
    auto result = store_.Query(source.metric, source.labels, window);
    if (!result) continue;
    for (const metrics::QuerySample& sample : result->samples) {
      sums[sample.timestamp] += sample.value;
    }
  }
  const Zone zone = Zone::Local();
  std::vector<ChartPoint> chart;
  for (auto [time, sum] : sums) chart.push_back({zone.Rfc3339(Time::Unix(time)), sum / divisor});
  return chart;
}

CurrentResponse Views::Current() const {
  const metrics::LoadAverage load = collector_.GetLoadAverage();
  return {
      .timestamp = clock_.Now().unix_seconds(),
      .cpu = {latest({metrics::kCPUUsage}).value_or(0), collector_.GetCPUCores(), load.load1,
              load.load5, load.load15},
      .memory = currentMemory(),
      .disk = currentDisk(),
      .network = {sumOfLatest({{metrics::kNetUpstreamTx}, {metrics::kNetUpstreamRx}}) / kMega,
                  sumOfLatest({{metrics::kNetOtherTx}, {metrics::kNetOtherRx}}) / kMega},
  };
}

CurrentMemory Views::currentMemory() const {
  const auto used = latest({metrics::kMemoryUsed}), available = latest({metrics::kMemoryAvailable});
  if (!used || !available) return {};
  const double total = *used + *available;
  return {*used / kGiga, total / kGiga, percentOf(*used, total)};
}

CurrentDisk Views::currentDisk() const {
  double used = 0, total = 0;
  for (const ChartMountInfo& mount : mounts()) {
    used += mount.used_gb;
    total += mount.total_gb;
  }
  return {.used_gb = total > 0 ? used : 0,
          .total_gb = total,
          .percent = percentOf(used, total),
          .io_read_mbps = sumOfLatest(everySeries(metrics::kDiskRead)) / kMega,
          .io_write_mbps = sumOfLatest(everySeries(metrics::kDiskWrite)) / kMega};
}

// One entry for each file system, however many roles it holds.
std::vector<ChartMountInfo> Views::mounts() const {
  const std::vector<Source> totals = everySeries(metrics::kDiskTotal);
  // In a container there may be nothing but virtual file systems, and then they count.
  const bool any_real = std::ranges::any_of(totals, isOnRealFilesystem, &Source::labels);
  std::map<std::string, ChartMountInfo> by_device;
  for (const Source& total : totals) {
    if (any_real && !isOnRealFilesystem(total.labels)) continue;
    const std::string device = ExtractLabelValue(total.labels, "device");
    const std::string mount = ExtractLabelValue(total.labels, "mount");
    const auto [entry, added] = by_device.try_emplace(device.empty() ? mount : device);
    if (added) {
      entry->second = {.device = device,
                       .used_gb = latest({metrics::kDiskUsed, total.labels}).value_or(0) / kGiga,
                       .total_gb = latest(total).value_or(0) / kGiga};
    }
    addRole(entry->second, ExtractLabelValue(total.labels, "role"), mount);
  }
  std::vector<ChartMountInfo> entries;
  for (auto& [device, entry] : by_device) {
    std::ranges::sort(entry.roles, roleBefore);
    entries.push_back(std::move(entry));
  }
  std::ranges::sort(entries, {}, &ChartMountInfo::mount_point);
  return entries;
}

std::vector<ChartDirSize> Views::dirSizes() const {
  std::vector<ChartDirSize> sizes;
  std::set<std::string> seen;
  for (const Source& source : everySeries(metrics::kDirSize)) {
    const std::string role = ExtractLabelValue(source.labels, "role");
    if (role.empty() || !seen.insert(role).second) continue;
    if (auto bytes = latest(source)) sizes.push_back({role, *bytes / kGiga});
  }
  std::ranges::sort(sizes, roleBefore, &ChartDirSize::role);
  return sizes;
}

LoadAverageResponse Views::loadAverage(Time now) const {
  const metrics::LoadAverage load = collector_.GetLoadAverage();
  LoadAverageResponse response{.current = {load.load1, load.load5, load.load15},
                               .cores = collector_.GetCPUCores()};
  for (auto [key, metric] : {std::pair{"1min", metrics::kLoadAvg1},
                             {"5min", metrics::kLoadAvg5},
                             {"15min", metrics::kLoadAvg15}}) {
    auto line = points({{metric}}, {now - 1h, now}, 1);
    if (!line.empty()) response.sparkline[key] = std::move(line);
  }
  return response;
}

std::optional<ChartResponse> Views::draw(const std::string& chart, TimeRange window) const {
  auto percent = [&](const char* name, const char* color, MetricType metric) {
    return ChartSeries{name, "%", color, points({{metric}}, window, 1)};
  };
  auto size = [&](const char* name, const char* color, MetricType metric) {
    return ChartSeries{name, "GB", color, points({{metric}}, window, kGiga)};
  };
  auto rate = [&](const char* name, const char* color, const std::vector<Source>& sources) {
    return ChartSeries{name, "MB/s", color, points(sources, window, kMega)};
  };
  if (chart == "cpu") {
    return ChartResponse{.chart_type = "cpu-combined",
                         .series = {percent("User", kTeal, metrics::kCPUUser),
                                    percent("System", kGreen, metrics::kCPUSystem),
                                    percent("IOWait", kYellow, metrics::kCPUIOWait),
                                    percent("Other", kGrey, metrics::kCPUOther)},
                         .load_average = loadAverage(window.end)};
  }
  if (chart == "memory") {
    return ChartResponse{.chart_type = "stacked-area",
                         .series = {size("Used", kTeal, metrics::kMemoryUsed),
                                    size("Cached", kLightTeal, metrics::kMemoryCached),
                                    size("Available", kGreen, metrics::kMemoryAvailable)}};
  }
  if (chart == "network") {
    return ChartResponse{
        .chart_type = "dual-line",
        .series = {rate("Upstream", kTeal, {{metrics::kNetUpstreamTx}, {metrics::kNetUpstreamRx}}),
                   rate("Internal", kGreen, {{metrics::kNetOtherTx}, {metrics::kNetOtherRx}})}};
  }
  if (chart == "disk") {
    return ChartResponse{.chart_type = "combined",
                         .mounts = mounts(),
                         .dir_sizes = dirSizes(),
                         .io = IOData{{rate("Read", kTeal, everySeries(metrics::kDiskRead)),
                                       rate("Write", kGreen, everySeries(metrics::kDiskWrite))}}};
  }
  return std::nullopt;
}

std::optional<ChartResponse> Views::History(const std::string& chart, const std::string& range,
                                            std::optional<int64_t> since) const {
  const Time now = clock_.Now();
  TimeRange window{now - spanOf(range), now};
  if (since && *since > window.start.unix_seconds()) {
    window.start = Time::Unix(std::min(*since, now.unix_seconds() + 1));
  }
  auto response = draw(chart, window);
  if (!response) return std::nullopt;
  response->metric = chart;
  response->range = range;
  response->latest_timestamp = latestTimestamp(*response);
  return response;
}

// A range is offered once a tenth of it has samples.
AvailabilityResponse Views::Availability() const {
  AvailabilityResponse response{.available_ranges = {std::string(kRanges[0].name)}};
  const int64_t earliest = store_.GetEarliestTimestamp();
  if (earliest == 0) return response;
  response.earliest_timestamp = Zone::Local().Rfc3339(Time::Unix(earliest));
  response.data_age_seconds = clock_.Now().unix_seconds() - earliest;
  for (const auto& [name, span] : std::span(kRanges).subspan(1)) {
    if (response.data_age_seconds >= span.count() / 10)
      response.available_ranges.emplace_back(name);
  }
  return response;
}

ProcessMetricsResponse Views::Process(const std::string& component,
                                      const std::string& range) const {
  const Time now = clock_.Now();
  const TimeRange window{now - (range == "1y" ? Duration(1h) : spanOf(range)), now};
  const std::string labels = metrics::String({{"component", component}});
  const Source cpu{metrics::kProcessCPU, labels}, memory{metrics::kProcessMemory, labels};
  ProcessMetricsResponse response{.component = component,
                                  .range = range,
                                  .cpu = points({cpu}, window, 1),
                                  .memory = points({memory}, window, kKilo)};
  if (const auto percent = latest(cpu), kib = latest(memory); percent || kib) {
    response.current = {percent.value_or(0), kib.value_or(0) / kKilo};
  }
  return response;
}

}  // namespace tovak::metricsapi
