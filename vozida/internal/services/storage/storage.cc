#include "vozida/internal/services/storage/storage.h"

#include "base/os/path.h"
#include "base/sync/timer.h"
#include "vozida/internal/log/log.h"

namespace tovak::vozida::storage {
namespace {

constexpr uint64_t kReserve = uint64_t{2} << 30;
constexpr uint64_t kMaxStep = uint64_t{2} << 30;
constexpr double kThresholdPercent = 80;
constexpr Duration kInterval = 60s;

// The kernel puts a "p" between the two when the disk's name ends in a digit: sda4, nvme0n1p4.
struct Partition {
  std::string disk;
  int number;

  std::string Device() const {
    return fmt::format("/dev/{}{}{}", disk, text::IsDigit(disk.back()) ? "p" : "", number);
  }
};

Result<Partition> splitPartition(executor::Executor& exec, const std::string& device) {
  const std::string_view name = text::TrimPrefix(device, "/dev/");
  std::string_view disk = text::TrimRight(name, "0123456789");
  const std::string_view digits = name.substr(disk.size());
  if (disk.empty() || digits.empty() || name.contains('/') ||
      exec.FileExists(os::Join("/sys/block", name))) {
    return Fail("unrecognized partition device {}", text::Quote(device));
  }
  const auto number = text::ToInt(digits);
  if (!number) return Fail(text::kErrRange, "partition number in {}", text::Quote(device));
  if (disk.size() > 1 && disk.back() == 'p' && text::IsDigit(disk[disk.size() - 2]))
    disk.remove_suffix(1);
  return Partition{std::string(disk), *number};
}

}  // namespace

void Manager::RunAutogrow(const Context& ctx) {
  Log("[storage] autogrow loop started (interval={}, floor={}B, lv_data threshold={:.0f}%)",
      kInterval, kReserve, kThresholdPercent);
  if (auto expanded = ExpandPVsToFillDisks(ctx); !expanded) {
    Log("[storage] startup disk expansion failed (continuing): {}", expanded.error());
  }
  for (Ticker tick(clock_, kInterval); tick.Wait(ctx);) {
    if (auto grown = Reconcile(ctx); !grown)
      Log("[storage] autogrow reconcile error: {}", grown.error());
  }
  Log("[storage] autogrow loop stopped: {}", ctx.Check().error());
}

Result<void> Manager::Reconcile(const Context& ctx) {
  std::lock_guard lock(mutex_);
  return grow(ctx);
}

Result<void> Manager::ExpandPVsToFillDisks(const Context& ctx) {
  std::lock_guard lock(mutex_);
  const auto status = TRY(exec_.GetStorageStatus(ctx, kVolumeGroup), "get storage status");
  for (const executor::PVInfo& pv : status.pvs) {
    const auto partition = splitPartition(exec_, pv.device);
    if (!partition) {
      Log("[storage] skipping PV {} for disk expansion: {}", pv.device, partition.error());
      continue;
    }
    TRY(exec_.GrowPartition(ctx, partition->disk, partition->number), "grow partition for PV {}",
        pv.device);
    TRY(exec_.ResizePV(ctx, pv.device), "resize PV {}", pv.device);
  }
  return grow(ctx);
}

Result<void> Manager::ExpandExistingDisk(const Context& ctx, const std::string& disk, int number) {
  std::lock_guard lock(mutex_);
  Log("[storage] expanding existing disk: disk={} partition={}", disk, number);
  TRY(exec_.GrowPartition(ctx, disk, number), "grow partition");
  TRY(exec_.ResizePV(ctx, Partition{disk, number}.Device()), "resize PV");
  TRY(grow(ctx), "reconcile after expand");
  Log("[storage] disk expansion complete");
  return {};
}

Result<void> Manager::AddDisk(const Context& ctx, const std::string& device) {
  std::lock_guard lock(mutex_);
  Log("[storage] adding new disk {} to VG {}", device, kVolumeGroup);
  TRY(exec_.AddPVToVG(ctx, device, kVolumeGroup), "add PV to VG");
  TRY(grow(ctx), "reconcile after add-disk");
  Log("[storage] new disk added successfully");
  return {};
}

Result<void> Manager::grow(const Context& ctx) {
  uint64_t free = TRY(exec_.GetStorageStatus(ctx, kVolumeGroup), "get storage status").vg_free;
  const double used =
      TRY(exec_.GetFilesystemUsage(ctx, "/opt/tovak"), "get lv_data usage").used_pct;
  if (used >= kThresholdPercent && free > 0) {
    const uint64_t step = std::min(free, kMaxStep);
    Log("[storage] lv_data at {:.1f}% (>= {:.0f}%): growing by {}B", used, kThresholdPercent, step);
    TRY(exec_.ExtendLVBy(ctx, kVolumeGroup, "lv_data", step), "extend lv_data");
    free -= step;
  }
  if (free > kReserve) {
    Log("[storage] lv_bulk eager grow: claiming {}B (pool={}B, floor={}B)", free - kReserve, free,
        kReserve);
    TRY(exec_.ExtendLVBy(ctx, kVolumeGroup, "lv_bulk", free - kReserve), "extend lv_bulk");
  }
  // Always, in case an earlier pass was cut short between a volume and its file system.
  for (const char* volume : {"lv_data", "lv_bulk"}) {
    TRY(exec_.ResizeFilesystem(ctx, os::Join("/dev", kVolumeGroup, volume)), "resize {} filesystem",
        volume);
  }
  return {};
}

}  // namespace tovak::vozida::storage
