#include "ferrow/src/disks.h"

#include <algorithm>
#include <cmath>

#include "base/json/json.h"
#include "base/os/process.h"
#include "base/text/text.h"
#include "ferrow/src/engine/commands.h"

namespace tovak::ferrow {
namespace {

// "931.5G", from an lsblk that ignores -b. What cannot be read counts as 0, an unknown unit as 1.
uint64_t parse_human_size(std::string_view size) {
  size = text::TrimSuffix(text::TrimSpace(size), "B");
  const std::string_view digits = size.substr(0, size.find_first_not_of("0123456789."));
  const std::string unit = text::ToUpper(size.substr(digits.size()));
  double bytes = text::ParseFloat(digits).value_or(0);
  int shift = 0;
  for (const std::string prefix : {"K", "M", "G", "T"}) {
    shift += 10;
    if (unit == prefix || unit == prefix + "B") bytes = std::ldexp(bytes, shift);
  }
  return text::ClampCast<uint64_t>(bytes);
}

// Versions of lsblk differ in whether this is a number or a text.
struct LsblkSize {
  uint64_t bytes = 0;

  json::Value ToJson() const { return bytes; }

  static Result<LsblkSize> FromJson(const json::Value& value) {
    if (value.is_number_unsigned()) return LsblkSize{value.get<uint64_t>()};
    if (value.is_number()) return Fail("invalid number for size");
    if (const auto text = json::AsString(value)) return LsblkSize{parse_human_size(*text)};
    return Fail("unexpected type for size");
  }
};

struct LsblkDevice {
  std::string name;
  std::optional<LsblkSize> size;
  std::optional<std::string> type;
  std::optional<std::string> model;
  std::optional<std::string> mountpoint;
  std::vector<std::optional<std::string>> mountpoints;
  std::vector<LsblkDevice> children;

  static constexpr std::string_view kExpected = "struct LsblkDevice";
  static constexpr auto kFields =
      json::Fields(json::Field("name", &LsblkDevice::name),  //
                   json::Field("size", &LsblkDevice::size),  //
                   json::Field("type", &LsblkDevice::type),  //
                   json::Field("model", &LsblkDevice::model),
                   json::Field("mountpoint", &LsblkDevice::mountpoint),
                   json::Field("mountpoints", &LsblkDevice::mountpoints).Defaulted().NullAsEmpty(),
                   json::Field("children", &LsblkDevice::children).Defaulted().NullAsEmpty());
};

struct LsblkOutput {
  std::vector<LsblkDevice> blockdevices;

  static constexpr std::string_view kExpected = "struct LsblkOutput";
  static constexpr auto kFields =
      json::Fields(json::Field("blockdevices", &LsblkOutput::blockdevices));
};

std::string mount_text(const LsblkDevice& device) {
  if (device.mountpoint && !device.mountpoint->empty()) return *device.mountpoint;
  for (const auto& point : device.mountpoints) {
    if (point && !point->empty()) return *point;
  }
  for (const LsblkDevice& child : device.children) {
    if (!mount_text(child).empty()) return "(partitions mounted)";
  }
  return "";
}

Result<os::Output> run_lsblk(const std::string& columns) {
  os::Output ran = os::Run({}, {.argv = {"lsblk", "-b", "-J", "-o", columns}});
  if (!ran.status) return Fail(os_cause(ran.result.error()), "Failed to run lsblk");
  return ran;
}

}  // namespace

std::string format_disk_size(uint64_t bytes) {
  if (bytes >= kGiB) return fmt::format("{} GB", bytes / kGiB);
  if (bytes >= kMiB) return fmt::format("{} MB", bytes / kMiB);
  return fmt::format("{} B", bytes);
}

Result<std::vector<DiskInfo>> parse_lsblk(std::string_view output) {
  const auto listing = TRY(json::ReadStrict<LsblkOutput>(output), "Failed to parse lsblk JSON");
  std::vector<DiskInfo> disks;
  for (const LsblkDevice& device : listing.blockdevices) {
    const uint64_t size = device.size.value_or(LsblkSize()).bytes;
    const bool in_memory = device.name.starts_with("loop") || device.name.starts_with("ram");
    if (device.type != "disk" || in_memory || size < kGiB) continue;
    disks.push_back({.name = device.name,
                     .size_text = format_disk_size(size),
                     .device_type = *device.type,
                     .model = std::string(text::TrimSpace(device.model.value_or(""))),
                     .mount_text = mount_text(device),
                     .size_bytes = size});
  }
  return disks;
}

Result<std::vector<DiskInfo>> discover_disks() {
  const os::Output modern = TRY(run_lsblk("NAME,SIZE,TYPE,MODEL,MOUNTPOINT,MOUNTPOINTS"));
  if (modern.result) return parse_lsblk(modern.out);
  // Older versions refuse the last column.
  const os::Output older = TRY(run_lsblk("NAME,SIZE,TYPE,MODEL,MOUNTPOINT"));
  if (older.result) return parse_lsblk(older.out);
  return Fail("lsblk failed: {}", text::ToValidUtf8(modern.err));
}

}  // namespace tovak::ferrow
