// What the kernel tells about the host and its processes.

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"

namespace tovak::metrics {

// Clock ticks since boot.
struct CPUTimes {
  uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
};

struct LoadAverage {
  double load1 = 0, load5 = 0, load15 = 0;
};

struct MemoryMetrics {
  uint64_t total_bytes = 0, used_bytes = 0, cached_bytes = 0, available_bytes = 0;
};

struct MountInfo {
  std::string device, mount_point, fs_type;
};

// Bytes read or received, and written or sent, by the name of a disk or an interface.
struct ByteCounters {
  uint64_t in = 0, out = 0;
};
using CountersByName = std::map<std::string, ByteCounters>;

struct GroupUsage {
  uint64_t jiffies = 0;
  uint64_t resident_kib = 0;
};

// How much a counter grew; 0 if it fell, as counters do when they are reset.
constexpr uint64_t Growth(uint64_t before, uint64_t now) { return now > before ? now - before : 0; }

// The readers fail only when their file cannot be read. A number that does not parse is 0.
class ProcFS {
 public:
  explicit ProcFS(std::string root = "/proc") : root_(std::move(root)) {}

  Result<std::optional<CPUTimes>> ReadCPU() const;
  Result<std::optional<LoadAverage>> ReadLoadAverage() const;
  Result<MemoryMetrics> ReadMemory() const;
  Result<std::vector<MountInfo>> ReadMounts() const;
  Result<CountersByName> ReadDiskStats() const;  // Whole physical disks only.
  Result<CountersByName> ReadNetDev() const;     // Without loopback.
  int GetCPUCoreCount() const;                   // At least 1.
  // The sum over the live members of a process group.
  Result<GroupUsage> ScanProcessGroup(int group) const;

 private:
  Result<std::string> read(std::string_view name) const;
  std::optional<GroupUsage> memberUsage(std::string_view pid, int group) const;
  int readTGID(std::string_view pid) const;
  uint64_t readRSS(std::string_view pid) const;

  std::string root_;
};

// False for partitions and virtual devices, whose traffic is counted on the disk below them.
bool IsPhysicalDisk(std::string_view name);

// The mount that holds `path`, or one at "/" of device and type "unknown".
MountInfo FindMount(const std::vector<MountInfo>& mounts, std::string_view path);

}  // namespace tovak::metrics
