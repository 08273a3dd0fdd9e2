#include <set>

#include "base/os/below.h"
#include "base/text/text.h"
#include "vozida/internal/executor/alpine.h"
#include "vozida/internal/log/log.h"

namespace tovak::vozida::executor {
namespace {

constexpr char kGrubEnv[] = "/boot/efi/grub/grubenv";
constexpr char kMetadataMounts[] = "/run/vozida/partition-metadata";
constexpr size_t kImageBufferSize = 4 << 20;
constexpr size_t kMaxSlotFile = 16 << 20;

Result<std::set<std::string>> mountPoints() {
  constexpr text::Halves kEscapes[] = {
      {"\\040", " "}, {"\\011", "\t"}, {"\\012", "\n"}, {"\\134", "\\"}};
  const std::string table = TRY(os::ReadFile("/proc/self/mountinfo"), "read mountinfo");
  std::set<std::string> points;
  for (std::string_view line : text::Lines(table)) {
    const auto fields = text::Fields(line);
    if (fields.size() <= 4) continue;
    std::string point(fields[4]);
    for (auto [escape, plain] : kEscapes) point = text::ReplaceAll(point, escape, plain);
    points.insert(std::move(point));
  }
  return points;
}

// The value of the first of `words` that begins with `key`.
std::optional<std::string> valueOf(std::string_view key,
                                   const std::vector<std::string_view>& words) {
  for (std::string_view word : words) {
    if (word.starts_with(key)) return std::string(word.substr(key.size()));
  }
  return std::nullopt;
}

// The slot may hold anything, such as links that lead into the running system.
Result<std::string> readInSlot(const std::string& mount_point, const std::string& path) {
  return TRY(os::OpenRegularBelow(mount_point, path)).ReadAll(kMaxSlotFile);
}

// Hands the device large writes, however small the pieces of the image are.
Result<void> copyImage(Image& image, os::File& device, uint64_t& written) {
  std::vector<char> buffer(kImageBufferSize);
  for (bool more = true; more;) {
    size_t filled = 0;
    while (more && filled < buffer.size()) {
      const size_t size = TRY(image(std::span(buffer).subspan(filled)));
      filled += size;
      more = size > 0;
    }
    TRY(os::WriteAll(device.fd(), {buffer.data(), filled}));
    written += filled;
  }
  return {};
}

}  // namespace

Result<std::string> AlpineExecutor::findPartition(const Context& ctx, const std::string& label) {
  const std::string match = "PARTLABEL=" + label;
  std::string device = TRY(Run(ctx, {"blkid", "-t", match, "-o", "device"}, "blkid " + match));
  if (device.empty()) return Fail("no device found for PARTLABEL={}", label);
  return device;
}

Result<std::string> AlpineExecutor::deviceOf(PartitionID slot) const {
  const std::string& device = slot == PartitionID::kA ? part_a_device_ : part_b_device_;
  if (!device.empty()) return device;
  return Fail("partition {} not discovered — call DiscoverPartitions first",
              text::ToUpper(Name(slot)));
}

Result<void> AlpineExecutor::mountReadOnly(const Context& ctx, const std::string& device,
                                           const std::string& dir) {
  auto mounted = Do(ctx, {"mount", "-o", "ro", device, dir}, "mount " + device);
  if (mounted) return {};
  // A mount that was killed may have done its work first.
  if (ctx.Done()) RunCommand({}, {"umount", "-l", dir});
  (void)os::Remove(dir);
  return mounted;
}

// Under no request's context: a caller that has left must not leave the slot mounted.
Result<void> AlpineExecutor::unmountSlot(const std::string& dir) {
  const os::Output first = RunCommand({}, {"umount", dir});
  if (first.result) return {};
  Log("[alpine] partition metadata umount {} failed, trying lazy unmount: {}", dir,
      first.result.error());
  TRY(Do({}, {"umount", "-l", dir},
         fmt::format("{}; lazy umount", Outcome(first, "umount").error())));
  return {};
}

// The block is rewritten in place, and the machine cannot boot without it. So once the tool has
// started, the end of the context does not kill it.
Result<void> AlpineExecutor::setGrubEnv(const Context& ctx, const std::string& setting,
                                        std::string_view what) {
  const Context sheltered = ctx.Done() ? ctx : Context(Context().WithTimeout(60s));
  return Do(sheltered, {"grub-editenv", kGrubEnv, "set", setting},
            fmt::format("grub-editenv set {}", what));
}

Result<void> AlpineExecutor::CleanupPartitionMetadataMounts(const Context& ctx) {
  auto entries = os::ReadDir(kMetadataMounts);
  if (os::IsNotExist(entries)) return {};
  TRY(entries, "read partition metadata mount base");
  const std::set<std::string> mounted = TRY(mountPoints());
  for (const os::FileInfo& entry : *entries) {
    TRY(ctx.Check());
    if (!entry.IsDir()) continue;
    const std::string dir = os::Join(kMetadataMounts, entry.name);
    if (mounted.contains(dir)) {
      if (auto unmounted = unmountSlot(dir); !unmounted) {
        Log("[alpine] stale partition metadata unmount {} failed: {}", dir, unmounted.error());
        continue;
      }
      Log("[alpine] cleaned up stale partition metadata mount: {}", dir);
    }
    if (auto removed = os::Remove(dir); !removed && !os::IsNotExist(removed)) {
      Log("[alpine] remove stale partition metadata mount point {} failed: {}", dir,
          removed.error());
    }
  }
  return {};
}

Result<void> AlpineExecutor::DiscoverPartitions(const Context& ctx) {
  part_a_device_ = TRY(findPartition(ctx, "TOVAK_A"), "discover partition A");
  part_b_device_ = TRY(findPartition(ctx, "TOVAK_B"), "discover partition B");
  Log("[alpine] discovered partitions: A={} B={}", part_a_device_, part_b_device_);
  return {};
}

Result<PartitionID> AlpineExecutor::GetActivePartition(const Context& ctx) {
  const std::string cmdline = TRY(os::ReadFile("/proc/cmdline"), "read /proc/cmdline");
  std::optional<std::string> root = valueOf("root=", text::Fields(cmdline));
  if (!root) return Fail("could not determine active partition from /proc/cmdline");
  if (const auto uuid = valueOf("UUID=", {*root})) {
    const os::Output ran = RunCommand(ctx, {"blkid", "-U", *uuid});
    TRY(ran.result, "resolve root UUID {0}: blkid -U {0}", *uuid);
    root = text::TrimSpace(ran.out);
  }
  for (PartitionID slot : {PartitionID::kA, PartitionID::kB}) {
    if (auto device = deviceOf(slot); device && *device == *root) return slot;
  }
  return Fail("root device {} does not match discovered partitions A={} B={}", *root,
              part_a_device_, part_b_device_);
}

Result<std::string> AlpineExecutor::ReadPartitionFile(const Context& ctx, PartitionID slot,
                                                      const std::string& path) {
  const std::string inside = os::Join("/", path);
  if (inside == "/") return Fail("partition file path is empty");
  if (auto active = GetActivePartition(ctx); active && *active == slot) return os::ReadFile(inside);

  const std::string device = TRY(deviceOf(slot));
  TRY(os::MkdirAll(kMetadataMounts), "create partition metadata mount base");
  const std::string dir = TRY(os::MkdirTemp(kMetadataMounts, fmt::format("{}-", Name(slot))),
                              "create partition metadata mount point");
  TRY(mountReadOnly(ctx, device, dir));
  Defer unmount([&] {
    if (auto unmounted = unmountSlot(dir); !unmounted) {
      Log("[alpine] partition metadata umount {} failed: {}", dir, unmounted.error());
    }
    (void)os::Remove(dir);
  });
  return TRY(readInSlot(dir, inside), "read {} from partition {}", inside, Name(slot));
}

Result<void> AlpineExecutor::WritePartitionImage(const Context&, PartitionID slot, Image& image) {
  const std::string device = TRY(deviceOf(slot));
  Log("[alpine] writing image to {}", device);
  os::File file = TRY(os::File::Open(device, O_WRONLY));
  uint64_t written = 0;
  TRY(copyImage(image, file, written), "write {} after {} bytes", device, written);
  TRY(file.Sync());
  Log("[alpine] wrote {} bytes to {}", written, device);
  return file.Close();
}

Result<void> AlpineExecutor::RegeneratePartitionFilesystemUUID(const Context& ctx,
                                                               PartitionID slot) {
  const std::string device = TRY(deviceOf(slot));
  Log("[alpine] regenerating filesystem UUID on partition {} ({})", Name(slot), device);
  TRY(Do(ctx, {"tune2fs", "-U", "random", device}, "tune2fs -U random " + device));
  RunCommand(ctx, {"sync"});
  return {};
}

Result<void> AlpineExecutor::UpdateGRUBPartitionUUID(const Context& ctx, PartitionID slot) {
  const std::string device = TRY(deviceOf(slot));
  // blkid's cache would still hold the UUID from before the staging.
  const std::string uuid =
      TRY(Run(ctx, {"blkid", "-c", "/dev/null", "-s", "UUID", "-o", "value", device},
              "blkid UUID for " + device));
  if (uuid.empty()) return Fail("no filesystem UUID found on {}", device);
  const std::string setting = fmt::format("part_{}_uuid={}", Name(slot), uuid);
  TRY(setGrubEnv(ctx, setting, setting));
  Log("[alpine] updated grubenv: {}", setting);
  return {};
}

Result<int> AlpineExecutor::GetGRUBBootCounter(const Context& ctx) {
  const os::Output ran = RunCommand(ctx, {"grub-editenv", kGrubEnv, "list"});
  TRY(ran.result, "grub-editenv list");
  return text::ToInt(valueOf("boot_counter=", text::Lines(ran.out)).value_or("")).value_or(0);
}

Result<void> AlpineExecutor::SetGRUBBootCounter(const Context& ctx, int counter) {
  return setGrubEnv(ctx, fmt::format("boot_counter={}", counter), "boot_counter");
}

Result<void> AlpineExecutor::SetGRUBDefault(const Context& ctx, PartitionID slot) {
  const char* entry = slot == PartitionID::kA ? "saved_entry=0" : "saved_entry=1";
  return setGrubEnv(ctx, entry, "default");
}

}  // namespace tovak::vozida::executor
