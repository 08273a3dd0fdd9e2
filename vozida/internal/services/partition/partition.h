// The two root slots: one runs while the other receives the next OS image.

#pragma once

#include <map>
#include <mutex>

#include "base/sync/guarded.h"
#include "vozida/internal/executor/executor.h"

namespace tovak::vozida::partition {

using executor::PartitionID;

// How many boots the boot loader grants a slot before it falls back to the other.
inline constexpr int kBootAttempts = 3;

struct OSImageMetadata {
  std::string version;
  int64_t release = 0;
  std::string build_id, architecture, built_at;

  static constexpr auto kFields =
      json::Fields(json::Field("version", &OSImageMetadata::version).OmitEmpty(),
                   json::Field("release", &OSImageMetadata::release).OmitEmpty(),
                   json::Field("build_id", &OSImageMetadata::build_id).OmitEmpty(),
                   json::Field("architecture", &OSImageMetadata::architecture).OmitEmpty(),
                   json::Field("built_at", &OSImageMetadata::built_at).OmitEmpty());
};

struct PartitionInfo {
  PartitionID id{};
  bool active = false;
  std::optional<OSImageMetadata> os_image;
  std::string metadata_error;

  static constexpr auto kFields = json::Fields(
      json::Field("id", &PartitionInfo::id), json::Field("active", &PartitionInfo::active),
      json::Field("os_image", &PartitionInfo::os_image).OmitEmpty(),
      json::Field("metadata_error", &PartitionInfo::metadata_error).OmitEmpty());
};

struct Status {
  PartitionID active_partition{};
  std::vector<PartitionInfo> partitions;
  bool bootloader_ok = false;  // The boot counter is 0, which on a healthy system it is not.

  static constexpr auto kFields =
      json::Fields(json::Field("active_partition", &Status::active_partition),
                   json::Field("partitions", &Status::partitions),
                   json::Field("bootloader_ok", &Status::bootloader_ok));
};

// Safe for any thread. Stagings and flips wait for one another.
class Manager {
 public:
  explicit Manager(executor::Executor& exec) : exec_(exec) {}

  Result<Status> GetStatus(const Context& ctx);
  // Writes a raw ext4 image, xz-compressed if the path ends in ".xz" and gzip-compressed if not,
  // into the inactive slot. A damaged one is refused before the slot is touched.
  Result<void> StageBundle(const Context& ctx, const std::string& path);
  // Makes the inactive slot the next to boot, with the watchdog armed. Refuses one that a failed
  // staging has left half written.
  Result<void> FlipBootloader(const Context& ctx);

 private:
  Result<PartitionID> inactiveSlot(const Context& ctx);
  Result<OSImageMetadata> metadata(const Context& ctx, PartitionID slot);
  Result<OSImageMetadata> readMetadata(const Context& ctx, PartitionID slot);

  executor::Executor& exec_;
  std::mutex change_mutex_;
  bool half_written_ = false;  // The inactive slot. Guarded by change_mutex_.
  // Reading the inactive slot takes a mount, so failures are remembered too. Locked for the whole
  // of that mount, and a slot with an entry is not mounted: that keeps mounts and stagings apart.
  Guarded<std::map<PartitionID, Result<OSImageMetadata>>> metadata_cache_;
};

}  // namespace tovak::vozida::partition
