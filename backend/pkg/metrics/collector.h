// Samples the host and the supervised components into a Store.

#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/pkg/metrics/classifier.h"
#include "backend/pkg/metrics/procfs.h"
#include "backend/pkg/metrics/store.h"
#include "base/sync/guarded.h"
#include "base/sync/task_group.h"

namespace tovak::metrics {

struct DiskPath {
  std::string role, path;
};

struct DiskMetrics {
  DiskPath path;
  MountInfo mount;
  uint64_t total_bytes = 0, used_bytes = 0, free_bytes = 0;
};

// What can be told without an earlier reading.
struct CollectedMetrics {
  int64_t timestamp = 0;
  MemoryMetrics memory;
  std::vector<DiskMetrics> disks;
  ClassifiedTraffic classified_network;
};

struct ProcessMetrics {
  double cpu_percent = 0;
  uint64_t memory_kib = 0;
};

// The running components' process ids by name. Each leads a process group, which is measured whole.
using ComponentPIDProvider = std::function<std::map<std::string, int>()>;

// Safe for any number of threads. The failure of one source never stops the others.
class Collector {
 public:
  // Watches "/" and the software, data, launcher and logs directories.
  Collector(Store& store, Duration interval, Clock& clock = SystemClock(), ProcFS proc = ProcFS());

  // Samples at each multiple of the interval, and measures the directories every two minutes.
  void Start();
  // Waits for both tasks. A second call does nothing.
  void Stop();

  void SetUpstream(std::string_view upstream) { classifier_.SetUpstream(upstream); }
  void SetDiskPaths(std::vector<DiskPath> paths) { disk_paths_.Set(std::move(paths)); }
  // Turns process metrics on. The provider is called from the collector's thread until Stop.
  void SetPIDProvider(ComponentPIDProvider provider) { pid_provider_.Set(std::move(provider)); }

  // The last reading; zero before the first.
  LoadAverage GetLoadAverage() const { return load_.Get(); }
  int GetCPUCores() const { return proc_.GetCPUCoreCount(); }
  // Stores nothing, and leaves the rates of the next cycle alone.
  CollectedMetrics CollectOnce(const Context& ctx);
  // The stored CPU share and the present memory; none for a component that is not running.
  std::optional<ProcessMetrics> GetProcessMetricsForComponent(const std::string& component);

 private:
  struct Cycle;
  struct ProcessState {
    int pid;
    uint64_t jiffies;
  };

  void sampleLoop(const Context& ctx);
  void collect(const Context& ctx);
  void collectCPU(Cycle& cycle);
  void collectLoad(Cycle& cycle);
  void collectMemory(Cycle& cycle);
  void collectDiskSpace(Cycle& cycle);
  void collectDiskIO(Cycle& cycle);
  void collectInterfaces(Cycle& cycle);
  void collectClassified(const Context& ctx, Cycle& cycle);
  void collectProcessMetrics(Cycle& cycle);
  std::optional<double> collectProcessCPU(const std::string& component, ProcessState now,
                                          double elapsed);
  void collectDirSizes(const Context& ctx);

  std::vector<DiskMetrics> measureDisks() const;
  std::map<std::string, int> runningComponents() const;
  GroupUsage scanProcessGroup(int group) const;

  Store& store_;
  const Duration interval_;
  Clock& clock_;
  const ProcFS proc_;
  const int num_cores_;
  NetworkClassifier classifier_;
  Guarded<std::vector<DiskPath>> disk_paths_;
  Guarded<ComponentPIDProvider> pid_provider_;
  Guarded<LoadAverage> load_;

  // The readings of the cycle before, which only the sampling task touches.
  Instant prev_time_;
  std::optional<CPUTimes> prev_cpu_;
  CountersByName prev_disk_io_, prev_net_io_;
  std::optional<ClassifiedTraffic> prev_classified_net_;
  std::map<std::string, ProcessState> prev_process_cpu_;

  std::once_flag stopped_;
  TaskGroup tasks_;
};

}  // namespace tovak::metrics
