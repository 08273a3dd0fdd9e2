// The disks that the appliance could be installed on.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"

namespace tovak::ferrow {

inline constexpr uint64_t kMiB = 1 << 20;
inline constexpr uint64_t kGiB = 1 << 30;
inline constexpr uint64_t kMinDiskSize = 30 * kGiB;

struct DiskInfo {
  std::string name;  // The kernel's, without "/dev/".
  std::string size_text;
  std::string device_type;
  std::string model;
  std::string mount_text;
  uint64_t size_bytes = 0;
};

// In whole binary units, rounded down: "29 GB", "1 MB", "512 B".
std::string format_disk_size(uint64_t bytes);

// Every whole disk of a gibibyte or more, mounted or not, in lsblk's order.
Result<std::vector<DiskInfo>> discover_disks();
// The same from what `lsblk -J` printed.
Result<std::vector<DiskInfo>> parse_lsblk(std::string_view output);

}  // namespace tovak::ferrow
