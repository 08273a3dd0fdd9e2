// What the executor's queries answer. The API serves these as they are.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace tovak::vozida::executor {

// One of the two root slots.
enum class PartitionID { kA, kB };
// Name() reads the same table, so these strings also appear in log lines and in the stub's
// directory names for the slots. Changing one changes all of these.
constexpr auto JsonNames(PartitionID) {
  return json::Names<PartitionID>({{PartitionID::kA, "a"}, {PartitionID::kB, "b"}});
}
constexpr std::string_view Name(PartitionID id) { return json::NameOf(id); }

// A disk without its partitions. The size is in bytes, and 0 where lsblk gave none.
struct BlockDevice {
  std::string name;
  uint64_t size = 0;
  std::string model, type, fstype, mount;

  static constexpr auto kFields = json::Fields(
      json::Field("name", &BlockDevice::name), json::Field("size", &BlockDevice::size),
      json::Field("model", &BlockDevice::model), json::Field("type", &BlockDevice::type),
      json::Field("fstype", &BlockDevice::fstype), json::Field("mount", &BlockDevice::mount));
};

// Both executors fill this by position, so the order device, size, free must hold: swapping the
// two numbers would still compile.
struct PVInfo {
  std::string device;
  uint64_t size = 0, free = 0;

  static constexpr auto kFields =
      json::Fields(json::Field("device", &PVInfo::device), json::Field("size_bytes", &PVInfo::size),
                   json::Field("free_bytes", &PVInfo::free));
};

// `mount` is empty in what AlpineExecutor returns; the stub fills it by position as the third
// member.
struct LVInfo {
  std::string name;
  uint64_t size = 0;
  std::string mount;

  static constexpr auto kFields =
      json::Fields(json::Field("name", &LVInfo::name), json::Field("size_bytes", &LVInfo::size),
                   json::Field("mount_point", &LVInfo::mount));
};

// Sizes are in bytes. vg_free is what the group can still give to its logical volumes.
struct StorageStatus {
  std::string vg_name;
  uint64_t vg_size = 0, vg_free = 0;
  std::vector<PVInfo> pvs;
  std::vector<LVInfo> lvs;

  // The JSON keys differ from the member names, as in vg_size and vg_size_bytes. Members can be
  // renamed freely, while a changed key changes what clients read.
  static constexpr auto kFields =
      json::Fields(json::Field("vg_name", &StorageStatus::vg_name),
                   json::Field("vg_size_bytes", &StorageStatus::vg_size),
                   json::Field("vg_free_bytes", &StorageStatus::vg_free),
                   json::Field("physical_volumes", &StorageStatus::pvs).NullIfEmpty(),
                   json::Field("logical_volumes", &StorageStatus::lvs).NullIfEmpty());
};

// In bytes. `free` and `used_pct` are what an unprivileged writer sees, as df prints them.
struct FilesystemUsage {
  // used + free may be less than total; the difference is space that ordinary users cannot fill.
  uint64_t total = 0, used = 0, free = 0;
  // From 0 to 100, not a fraction. It stays 0 when used and free are both 0.
  double used_pct = 0;
};

inline constexpr char kNoFilesystemReason[] =
    "No recognized filesystem. Ensure it is formatted as FAT32, NTFS, or ISO.";

// `id` is what ListMediaFiles and ReadMediaFile take. Unlike the other records, size is text for
// display, such as 16.0G, and no byte count.
struct MediaDevice {
  std::string id, display_name;
  std::optional<std::string> label;
  std::string size, fstype;
  bool available = false;
  // Says why the medium is not available. It is empty for a usable one, and the key is then left
  // out of the JSON.
  std::string reason;

  static constexpr auto kFields = json::Fields(
      json::Field("id", &MediaDevice::id), json::Field("display_name", &MediaDevice::display_name),
      json::Field("label", &MediaDevice::label), json::Field("size", &MediaDevice::size),
      json::Field("fstype", &MediaDevice::fstype),
      json::Field("available", &MediaDevice::available),
      json::Field("reason", &MediaDevice::reason).OmitEmpty());
};

// `path` goes back to ReadMediaFile together with the id of the medium.
struct MediaFile {
  std::string path;  // From the medium's root.
  int64_t size = 0;

  static constexpr auto kFields =
      json::Fields(json::Field("path", &MediaFile::path), json::Field("size", &MediaFile::size));
};

}  // namespace tovak::vozida::executor
