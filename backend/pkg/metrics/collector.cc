/*
 * Samples the machine and its components at a fixed interval and writes each round to the store as
 * one batch. The sampling loop calls the collect methods in turn. Those that report rates or
 * shares compare the new counters with the ones kept from the round before, so their first round
 * only sets a starting point. Directory sizes are measured by a second task and written
 * separately. CollectOnce and GetProcessMetricsForComponent answer direct requests and leave the
 * kept counters alone.
 */
#include "backend/pkg/metrics/collector.h"

#include <algorithm>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/paths/paths.h"
#include "base/os/file.h"
#include "base/os/process.h"
#include "base/sync/timer.h"
#include "base/text/text.h"

namespace tovak::metrics {
namespace {

constexpr Duration kDirSizeInterval = 2min;
constexpr Duration kDuTimeout = 30s;
constexpr double kJiffiesPerSecond = 100;

// Logs the failure to read a file of /proc.
template <typename T>
std::optional<T> opened(std::string_view file, Result<T> reading) {
  if (reading) return *std::move(reading);
  launcherlog::Error("[Metrics Collector] Error opening /proc/{}: {}", file, reading.error());
  return std::nullopt;
}

Result<uint64_t> getDirSize(const Context& ctx, const std::string& path) {
  // A directory that does not exist yet has size 0 and is not an error.
  if (os::IsNotExist(os::Stat(path))) return 0;
  auto output = TRY(os::RunForOutput(ctx.WithTimeout(kDuTimeout), {.argv = {"du", "-sb", path}}));
  // `du` prints the size and then the path, so the first field is the number.
  const auto fields = text::Fields(output);
  return fields.empty() ? 0 : text::ParseUint64(fields.front());
}

}  // namespace

// The samples of one round.
struct Collector::Cycle {
  int64_t timestamp;
  double elapsed;  // Seconds since the round before; above 0.
  std::vector<RawSample> samples = {};

  template <typename Number>
  void Add(MetricType metric, Number value, const Labels& labels = {}) {
    samples.push_back({timestamp, metric, String(labels), static_cast<double>(value)});
  }
  // 3,000 bytes over 15 seconds are stored as 200 per second. The division relies on `elapsed`
  // being above 0.
  void AddRate(MetricType metric, uint64_t bytes, const Labels& labels = {}) {
    Add(metric, static_cast<double>(bytes) / elapsed, labels);
  }
};

// num_cores_ is read through the member proc_, since the parameter has been moved from, so the
// class must declare proc_ before it.
Collector::Collector(Store& store, Duration interval, Clock& clock, ProcFS proc)
    : store_(store),
      interval_(interval),
      clock_(clock),
      proc_(std::move(proc)),
      num_cores_(proc_.GetCPUCoreCount()),
      classifier_(clock),
      disk_paths_({{"system", "/"},
                   {"software", paths::SoftwareDir()},
                   {"data", paths::DataDir()},
                   {"launcher", paths::LauncherDir()},
                   {"logs", paths::LogDir()}}) {}

void Collector::Start() {
  tasks_.Go(std::bind_front(&Collector::sampleLoop, this));
  // A task of its own, so that a slow directory never delays a cycle.
  tasks_.Go([this](const Context& ctx) {
    Ticker tick(clock_, kDirSizeInterval);
    // The first measurement comes right at the start, not after two minutes.
    do {
      collectDirSizes(ctx);
    } while (tick.Wait(ctx));
  });
  launcherlog::Info("[Metrics Collector] Started with {} interval", interval_);
}

void Collector::Stop() {
  // A second call does nothing, and one that comes while the first is still running waits for it
  // to finish.
  std::call_once(stopped_, [this] {
    tasks_.Stop();
    launcherlog::Info("[Metrics Collector] Stopped");
  });
}

// Starting on a multiple of the interval puts each cycle into a slot of its own.
void Collector::sampleLoop(const Context& ctx) {
  // With an interval of 15 seconds and a clock at 1007, the remainder is 2 and the sleep 13, so
  // the first cycle starts at 1020. Exactly on a multiple it waits a full interval. The ticker is
  // made after the sleep, so that it counts from there.
  if (!ctx.Sleep(interval_ - Duration(clock_.Now().unix_nano()) % interval_, clock_)) return;
  Ticker tick(clock_, interval_);
  do {
    collect(ctx);
  } while (tick.Wait(ctx));
}

void Collector::collect(const Context& ctx) {
  const Instant now = clock_.Monotonic();
  // Measured with the monotonic clock, so that setting the system time does not distort rates;
  // only the timestamp uses the wall clock. If no time has passed, the interval stands in and
  // nothing is divided by zero.
  const Duration elapsed = now - std::exchange(prev_time_, now);
  Cycle cycle{clock_.Now().unix_seconds(), Seconds(elapsed > 0s ? elapsed : interval_)};
  collectCPU(cycle);
  collectLoad(cycle);
  collectMemory(cycle);
  collectDiskSpace(cycle);
  collectDiskIO(cycle);
  collectInterfaces(cycle);
  collectClassified(ctx, cycle);
  collectProcessMetrics(cycle);
  // A batch that cannot be written is dropped with the cycle. The kept counters have moved on, so
  // the next round covers only its own interval.
  if (auto written = store_.WriteRawBatch(cycle.samples); !written) {
    launcherlog::Error("[Metrics Collector] Error writing samples: {}", written.error());
  }
}

void Collector::collectCPU(Cycle& cycle) {
  // The reading is an optional within an optional: a failure to read has been logged, while a file
  // without the figures gives an empty value. value_or folds both into one.
  const auto now = opened("stat", proc_.ReadCPU()).value_or(std::nullopt);
  if (!now) return;
  const auto before = std::exchange(prev_cpu_, now);
  if (!before) return;
  auto spent = [&](uint64_t CPUTimes::* field) { return Growth(*before.*field, *now.*field); };
  const uint64_t user = spent(&CPUTimes::user), system = spent(&CPUTimes::system),
                 iowait = spent(&CPUTimes::iowait);
  const uint64_t other = spent(&CPUTimes::nice) + spent(&CPUTimes::irq) +
                         spent(&CPUTimes::softirq) + spent(&CPUTimes::steal);
  // Waiting for I/O is part of the total but not of the busy time. If user grows by 30, system by
  // 10, iowait by 5 and idle by 55, usage is 40 percent.
  const uint64_t busy = user + system + other;
  const uint64_t total = busy + iowait + spent(&CPUTimes::idle);
  // Two readings within the same tick show no growth, and the shares would divide by zero.
  if (total == 0) return;
  auto share = [&](uint64_t part) {
    return static_cast<double>(part) * 100 / static_cast<double>(total);
  };
  cycle.Add(kCPUUsage, share(busy));
  cycle.Add(kCPUUser, share(user));
  cycle.Add(kCPUSystem, share(system));
  cycle.Add(kCPUIOWait, share(iowait));
  cycle.Add(kCPUOther, share(other));
}

void Collector::collectLoad(Cycle& cycle) {
  const auto load = opened("loadavg", proc_.ReadLoadAverage()).value_or(std::nullopt);
  if (!load) return;
  // A failed reading returns above, so load_ keeps the last good value.
  load_.Set(*load);
  cycle.Add(kLoadAvg1, load->load1);
  cycle.Add(kLoadAvg5, load->load5);
  cycle.Add(kLoadAvg15, load->load15);
}

void Collector::collectMemory(Cycle& cycle) {
  const auto memory = opened("meminfo", proc_.ReadMemory());
  if (!memory) return;
  cycle.Add(kMemoryUsed, memory->used_bytes);
  cycle.Add(kMemoryCached, memory->cached_bytes);
  cycle.Add(kMemoryAvailable, memory->available_bytes);
}

std::vector<DiskMetrics> Collector::measureDisks() const {
  auto mounts = proc_.ReadMounts();
  if (!mounts) {
    launcherlog::Error("[Metrics Collector] Error parsing mounts: {}", mounts.error());
    // Puts an empty table in place of the error, so the disk sizes are still reported without
    // their mounts.
    mounts.emplace();
  }
  std::vector<DiskMetrics> disks;
  for (const DiskPath& path : disk_paths_.Get()) {
    // A path that cannot be measured is left out, and the others are still returned.
    if (auto space = os::StatDisk(path.path)) {
      disks.push_back({.path = path,
                       .mount = FindMount(*mounts, path.path),
                       .total_bytes = space->total,
                       .used_bytes = space->total - space->free,
                       .free_bytes = space->free});
    }
  }
  return disks;
}

void Collector::collectDiskSpace(Cycle& cycle) {
  for (const DiskMetrics& disk : measureDisks()) {
    // Several roles may lie on one filesystem. The role label keeps their series apart, but their
    // sizes must not be added up.
    const Labels labels = {{"device", disk.mount.device},
                           {"fstype", disk.mount.fs_type},
                           {"mount", disk.mount.mount_point},
                           {"role", disk.path.role}};
    cycle.Add(kDiskTotal, disk.total_bytes, labels);
    cycle.Add(kDiskUsed, disk.used_bytes, labels);
    cycle.Add(kDiskFree, disk.free_bytes, labels);
  }
}

// Containers often lack this file, so its absence is not worth a line.
void Collector::collectDiskIO(Cycle& cycle) {
  auto disks = proc_.ReadDiskStats();
  if (!disks) return;
  for (const auto& [device, now] : *disks) {
    const auto before = prev_disk_io_.find(device);
    // A device seen for the first time has nothing to compare with and gets its rates from the
    // next round on.
    if (before == prev_disk_io_.end()) continue;
    cycle.AddRate(kDiskRead, Growth(before->second.in, now.in), {{"device", device}});
    cycle.AddRate(kDiskWrite, Growth(before->second.out, now.out), {{"device", device}});
  }
  // The whole map is replaced, so a device that has gone is forgotten.
  prev_disk_io_ = *std::move(disks);
}

void Collector::collectInterfaces(Cycle& cycle) {
  const auto interfaces = opened("net/dev", proc_.ReadNetDev());
  if (!interfaces) return;
  // An interface whose counter fell was made anew, and all it has counted since is new.
  auto carried = [](uint64_t before, uint64_t now) { return now < before ? now : now - before; };
  // A counter going from 5,000 to 5,600 carried 600 bytes; one going from 5,000 to 300 carried
  // 300.
  for (const auto& [name, now] : *interfaces) {
    if (const auto before = prev_net_io_.find(name); before != prev_net_io_.end()) {
      cycle.AddRate(kNetRx, carried(before->second.in, now.in), {{"interface", name}});
      cycle.AddRate(kNetTx, carried(before->second.out, now.out), {{"interface", name}});
    }
    // Set one by one, so an interface that disappears keeps its last reading and is compared with
    // it when it returns.
    prev_net_io_[name] = now;
  }
}

// A total falls when a connection closes, and what remains of it was not carried in this interval.
void Collector::collectClassified(const Context& ctx, Cycle& cycle) {
  const ClassifiedTraffic now = classifier_.Classify(ctx);
  const auto before = std::exchange(prev_classified_net_, now);
  // A cancelled run may have returned zeros or only part of the traffic, so it yields no rates.
  if (!before || ctx.Done()) return;
  cycle.AddRate(kNetUpstreamTx, Growth(before->upstream_tx_bytes, now.upstream_tx_bytes));
  cycle.AddRate(kNetUpstreamRx, Growth(before->upstream_rx_bytes, now.upstream_rx_bytes));
  cycle.AddRate(kNetOtherTx, Growth(before->other_tx_bytes, now.other_tx_bytes));
  cycle.AddRate(kNetOtherRx, Growth(before->other_rx_bytes, now.other_rx_bytes));
}

std::map<std::string, int> Collector::runningComponents() const {
  // Works on a copy, so the provider can be replaced while the old one is still being called.
  const ComponentPIDProvider provider = pid_provider_.Get();
  if (!provider) return {};
  auto pids = provider();
  // A component without a positive process id is treated as not running.
  std::erase_if(pids, [](const auto& entry) { return entry.second <= 0; });
  return pids;
}

GroupUsage Collector::scanProcessGroup(int group) const {
  auto usage = proc_.ScanProcessGroup(group);
  if (!usage) launcherlog::Error("[Metrics] Error reading /proc: {}", usage.error());
  // After a failed scan the group counts as using nothing.
  return usage.value_or(GroupUsage());
}

void Collector::collectProcessMetrics(Cycle& cycle) {
  for (const auto& [component, pid] : runningComponents()) {
    // The process id is passed as the number of a process group, so the figures cover the whole
    // group that the component leads.
    const GroupUsage usage = scanProcessGroup(pid);
    const Labels labels = {{"component", component}};
    if (auto percent = collectProcessCPU(component, {pid, usage.jiffies}, cycle.elapsed)) {
      cycle.Add(kProcessCPU, *percent, labels);
    }
    // In KiB, unlike the machine's memory, which is stored in bytes.
    cycle.Add(kProcessMemory, usage.resident_kib, labels);
  }
}

std::optional<double> Collector::collectProcessCPU(const std::string& component, ProcessState now,
                                                   double elapsed) {
  // On first sight `now` is inserted and `first` is true. The exchange then stores the newest
  // reading in every case, so each reset below starts from it.
  const auto [entry, first] = prev_process_cpu_.try_emplace(component, now);
  const ProcessState before = std::exchange(entry->second, now);
  if (first) {
    launcherlog::Debug("[Metrics] Process {}: first sample (pid={}, jiffies={}), skipping",
                       component, now.pid, now.jiffies);
  } else if (now.pid != before.pid) {
    launcherlog::Info("[Metrics] Process {}: PID changed {} -> {}, resetting", component,
                      before.pid, now.pid);
  } else if (now.jiffies < before.jiffies) {
    launcherlog::Warn("[Metrics] Process {}: jiffies went backwards, resetting", component);
  } else {
    const double seconds = static_cast<double>(now.jiffies - before.jiffies) / kJiffiesPerSecond;
    // The share is of the whole machine, not of one core: 600 jiffies are 6 seconds, and over 15
    // seconds on 4 cores that makes 10 percent. This branch is reached only for the same process
    // id with a count that has not fallen, so the difference is not negative. The cap absorbs
    // small timing errors.
    return std::min(seconds / elapsed / num_cores_ * 100, 100.0);
  }
  return std::nullopt;
}

void Collector::collectDirSizes(const Context& ctx) {
  // Taken once, so all sizes of a round share a timestamp however long each `du` runs.
  const int64_t now = clock_.Now().unix_seconds();
  std::vector<RawSample> samples;
  for (const auto& [role, path] : disk_paths_.Get()) {
    // This role is the root directory, where `du` would walk the entire filesystem. Its disk space
    // is still sampled in every cycle.
    if (role == "system") continue;
    if (auto size = getDirSize(ctx, path)) {
      samples.push_back({now, kDirSize, String({{"role", role}}), static_cast<double>(*size)});
    } else if (!ctx.Done()) {
      launcherlog::Error("[Metrics Collector] Error getting dir size for {}: {}", path,
                         size.error());
    }
  }
  // Sizes that were measured are stored even if another directory failed.
  if (auto written = store_.WriteRawBatch(samples); !written) {
    launcherlog::Error("[Metrics Collector] Error storing dir size samples: {}", written.error());
  }
}

// Has no earlier reading to compare with, so the network figures are byte totals of the open
// connections and not rates. Memory that cannot be read comes back with default values.
CollectedMetrics Collector::CollectOnce(const Context& ctx) {
  return {.timestamp = clock_.Now().unix_seconds(),
          .memory = proc_.ReadMemory().value_or(MemoryMetrics()),
          .disks = measureDisks(),
          .classified_network = classifier_.Classify(ctx)};
}

std::optional<ProcessMetrics> Collector::GetProcessMetricsForComponent(
    const std::string& component) {
  const auto pids = runningComponents();
  const auto running = pids.find(component);
  if (running == pids.end()) return std::nullopt;
  // A percentage needs two readings, and taking one here would overwrite the loop's starting
  // point, so the latest stored sample is used. The label must match the one collectProcessMetrics
  // writes. Without a sample the value is 0, while the memory is scanned afresh.
  const auto cpu =
      store_.GetLatest(kProcessCPU, String({{"component", component}})).value_or(std::nullopt);
  return ProcessMetrics{cpu ? cpu->value : 0, scanProcessGroup(running->second).resident_kib};
}

}  // namespace tovak::metrics
