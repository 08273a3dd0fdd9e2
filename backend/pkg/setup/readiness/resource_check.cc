/*
 * Measures the cores, memory and disk space that this process can use and compares each with a
 * required minimum. CheckResources runs one check per resource, and each yields a status with the
 * numbers and a sentence for the operator. Memory and disk share compareMegabytes, but they treat
 * a failed measurement differently: memory falls back to an assumed size, while disk counts as
 * insufficient.
 */
#include "backend/pkg/setup/readiness/resource_check.h"

#include <sched.h>
#include <unistd.h>

#include "backend/pkg/diskspace/diskspace.h"
#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::setup {
namespace {

constexpr int64_t kAssumedMemoryMB = 8192;

// Counts the CPUs this process may run on, so one pinned to 4 of 16 reports 4. The call can fail
// where the kernel's CPU mask is larger than cpu_set_t, and then the online CPUs are counted.
int64_t usableCores() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return sysconf(_SC_NPROCESSORS_ONLN);
  return CPU_COUNT(&allowed);
}

Result<int64_t> getAvailableMemoryMB() {
  const std::string meminfo = TRY(os::ReadFile("/proc/meminfo"));
  for (std::string_view line : text::Lines(meminfo)) {
    const auto fields = text::Fields(line);
    if (fields.size() >= 2 && fields[0] == "MemAvailable:") {
      // The kernel gives the figure in units of 1024 bytes, so 16384000 becomes 16000 MB. The
      // division rounds down.
      return TRY(text::ParseInt64(fields[1])) / 1024;
    }
  }
  return Fail("/proc/meminfo has no MemAvailable");
}

int64_t getAvailableDiskMB(const std::string& path) {
  const auto bytes = diskspace::FreeBytes(path);
  // Shifting by 20 divides by 1,048,576 and drops any part of a megabyte.
  if (bytes) return static_cast<int64_t>(*bytes >> 20);
  launcherlog::Warn("[Resource Check] Failed to stat filesystem at {}: {}", path, bytes.error());
  return -1;
}

// `place` is empty, or " at <path>".
ResourceStatus compareMegabytes(int64_t available, int64_t required, std::string_view place) {
  auto gigabytes = [](int64_t mb) { return static_cast<double>(mb) / 1024; };
  // Decided on whole megabytes; only the message is rounded. With 8000 available and 8192 required
  // it reads "Only 7.8 GB available, 8.0 GB required".
  const bool sufficient = available >= required;
  return {available, required, sufficient, "MB",
          sufficient ? fmt::format("{:.1f} GB available{}", gigabytes(available), place)
                     : fmt::format("Only {:.1f} GB available{}, {:.1f} GB required",
                                   gigabytes(available), place, gigabytes(required))};
}

ResourceStatus checkCPU(int64_t required) {
  const int64_t available = usableCores();
  const bool sufficient = available >= required;
  return {available, required, sufficient, "cores",
          sufficient ? fmt::format("{} cores available", available)
                     : fmt::format("Only {} cores available, {} required", available, required)};
}

ResourceStatus checkMemory(int64_t required) {
  const auto available = getAvailableMemoryMB();
  if (!available) {
    launcherlog::Warn("[Resource Check] Failed to get system info: {}", available.error());
  }
  // When the reading fails, the assumed 8192 MB is reported as available: a minimum of 4096 passes
  // and one of 16384 does not. Only the log tells that it was assumed.
  return compareMegabytes(available.value_or(kAssumedMemoryMB), required, "");
}

ResourceStatus checkDisk(int64_t required, const std::string& path) {
  const int64_t available = getAvailableDiskMB(path);
  // Handled before the comparison, which would otherwise print the -1 as a size.
  if (available < 0) return {available, required, false, "MB", "Failed to check disk at " + path};
  return compareMegabytes(available, required, " at " + path);
}

}  // namespace

ResourceCheckResponse CheckResources(const ResourceCheckRequest& request) {
  ResourceCheckResponse found{.cpu = checkCPU(request.cpu_min_cores),
                              .memory = checkMemory(request.memory_min_mb),
                              .disk = checkDisk(request.disk_min_mb, request.disk_path)};
  found.all_sufficient = found.cpu.sufficient && found.memory.sufficient && found.disk.sufficient;
  launcherlog::Info("[Resource Check] Results: CPU={}, Memory={}, Disk={}, Overall={}",
                    found.cpu.sufficient, found.memory.sufficient, found.disk.sufficient,
                    found.all_sufficient);
  return found;
}

}  // namespace tovak::setup
