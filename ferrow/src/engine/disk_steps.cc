// From a disk with anything on it to the appliance's partitions and volumes.

#include <fmt/ranges.h>

#include <algorithm>
#include <thread>

#include "base/os/file.h"
#include "base/text/text.h"
#include "ferrow/src/disks.h"
#include "ferrow/src/engine/commands.h"
#include "ferrow/src/engine/medium.h"
#include "ferrow/src/engine/steps.h"

namespace tovak::ferrow {
namespace {

constexpr std::string_view kRootfsImage = "tovak-rootfs.img.xz";

struct PartitionPlan {
  int number;
  std::string_view size;
  std::string_view type;
  std::string_view name;
};

// In the order in which they lie on the disk. vozida finds the slots by these names.
constexpr PartitionPlan kPartitions[] = {
    {kBiosBoot, "+1M", "ef02", "BIOS_BOOT"}, {kBootState, "+100M", "ef00", "EFI"},
    {kSlotA, "+4G", "8300", "TOVAK_A"},      {kSlotB, "+4G", "8300", "TOVAK_B"},
    {kData, "0", "8300", "TOVAK_C"},  // All that is left.
};

std::optional<uint64_t> ask_blockdev(const InstallEngine& engine, const std::string& question) {
  const std::string answer = run_command({"blockdev", question, engine.device()}).value_or("");
  return text::ToInt<uint64_t>(text::TrimPrefix(text::TrimSpace(answer), "+"));
}

Result<> check_size(const InstallEngine& engine) {
  const auto size = ask_blockdev(engine, "--getsize64");
  if (!size || *size >= kMinDiskSize) return {};
  return Fail("Disk {} is only {} — too small. Installation requires at least {}.", engine.device(),
              format_disk_size(*size), format_disk_size(kMinDiskSize));
}

// A failed attempt leaves its mounts behind, and they keep the volume group busy.
void unmount_earlier_attempt() {
  const std::vector<Mount> mounts = read_mounts();
  for (const char* point : kTargetMounts) {
    if (std::ranges::find(mounts, point, &Mount::point) != mounts.end()) {
      run_command_unchecked({"umount", point});
    }
  }
}

Result<> wipe_disk(const InstallEngine& engine) {
  constexpr int kLastOldPartition = 8;
  constexpr uint64_t kTailSectors = 20480;  // 10 MiB, with the backup table and RAID superblocks.
  const std::string target = "of=" + engine.device();

  for (int number = 1; number <= kLastOldPartition; ++number) {
    const std::string partition = engine.partition_path(number);
    if (os::Exists(partition)) run_command_unchecked({"wipefs", "-a", partition});
  }
  run_command_unchecked({"sgdisk", "--zap-all", engine.device()});
  TRY(run_command({"dd", "if=/dev/zero", target, "bs=1M", "count=10"}));
  if (const auto sectors = ask_blockdev(engine, "--getsz"); sectors > kTailSectors) {
    run_command_unchecked({"dd", "if=/dev/zero", target, "bs=512",
                           fmt::format("count={}", kTailSectors),
                           fmt::format("seek={}", *sectors - kTailSectors)});
  }
  run_command_unchecked({"partprobe", engine.device()});
  return {};
}

Result<> create_partitions(const InstallEngine& engine) {
  TRY(run_command({"sgdisk", "-Z", engine.device()}));
  Argv argv = {"sgdisk"};
  for (const auto& [number, size, type, name] : kPartitions) {
    argv.insert(argv.end(), {"-n", fmt::format("{}:0:{}", number, size),  //
                             "-t", fmt::format("{}:{}", number, type),    //
                             "-c", fmt::format("{}:{}", number, name)});
  }
  argv.push_back(engine.device());
  TRY(run_command(argv));
  run_command_unchecked({"partprobe", engine.device()});
  run_command_unchecked({"mdev", "-s"});
  return {};
}

Result<> await_device_nodes(const InstallEngine& engine) {
  constexpr int kAttempts = 30;
  for (int attempt = 1;; ++attempt) {
    std::vector<std::string> missing;
    for (int number = 1; number <= std::ssize(kPartitions); ++number) {
      const std::string node = engine.partition_path(number);
      if (!os::Exists(node)) missing.push_back(node);
    }
    if (missing.empty()) return {};
    if (attempt == kAttempts) {
      return Fail("partition device nodes did not appear after 15s; missing: {}", missing);
    }
    if (attempt % 5 == 0) run_command_unchecked({"mdev", "-s"});
    std::this_thread::sleep_for(500ms);
  }
}

}  // namespace

Result<> detect_firmware(InstallEngine& engine) {
  engine.uefi = os::IsDir("/sys/firmware/efi");
  engine.report("Firmware type: {}", engine.uefi ? "uefi" : "bios");
  return {};
}

Result<> locate_rootfs(InstallEngine& engine) {
  std::vector<std::string> places;
  for (const Mount& mount : iso_mounts()) places.push_back(mount.point);
  std::ranges::move(entries_of("/media"), std::back_inserter(places));

  for (const std::string& place : places) {
    const std::string image = os::Join(place, kRootfsImage);
    if (!os::Exists(image)) continue;
    engine.rootfs_image = image;
    engine.report("Found: {}", image);
    return {};
  }
  return Fail("{} not found on any mounted media", kRootfsImage);
}

Result<> partition_disk(InstallEngine& engine) {
  TRY(check_size(engine));
  run_command_unchecked({"apk", "add", "sgdisk"});

  engine.report("Wiping disk signatures and partition tables...");
  unmount_earlier_attempt();
  run_command_unchecked({"vgchange", "-an"});
  TRY(wipe_disk(engine));

  engine.report("Creating GPT partition layout...");
  TRY(create_partitions(engine));
  TRY(await_device_nodes(engine));
  engine.report("Partition table created");
  return {};
}

Result<> format_esp(InstallEngine& engine) {
  const std::string partition = engine.partition_path(kBootState);
  if (engine.uefi) {
    engine.report("Formatting {} as FAT32 ESP...", partition);
  } else {
    engine.report("Formatting {} as FAT32 boot-state partition...", partition);
  }
  TRY(run_command({"mkfs.vfat", partition}));
  return {};
}

Result<> write_rootfs(InstallEngine& engine) {
  const std::string slot_a = engine.partition_path(kSlotA);
  engine.report("Writing rootfs to {} (this takes 1-2 minutes)...", slot_a);
  TRY(run_pipeline({"xz", "-dc", engine.rootfs_image}, {"dd", "of=" + slot_a, "bs=4M"}));
  TRY(run_command({"sync"}));

  engine.report("Reading partition UUID...");
  engine.part_a_uuid = TRY(read_filesystem_uuid(slot_a));
  if (engine.part_a_uuid.empty()) return Fail("Could not read UUID from {}", slot_a);
  engine.report("Partition A UUID: {}", engine.part_a_uuid);

  const std::string slot_b = engine.partition_path(kSlotB);
  engine.report("Writing placeholder ext4 to {}...", slot_b);
  TRY(run_command({"mkfs.ext4", "-F", slot_b}));
  return {};
}

Result<> setup_lvm(InstallEngine& engine) {
  const std::string partition = engine.partition_path(kData);
  engine.report("Creating LVM on {}...", partition);
  run_command_unchecked({"lvremove", "-ff", kVolumeGroup});
  run_command_unchecked({"vgremove", "-ff", kVolumeGroup});
  run_command_unchecked({"pvremove", "-ff", partition});
  run_command_unchecked({"wipefs", "-a", partition});

  TRY(run_command({"pvcreate", "--force", "--force", partition}));
  TRY(run_command({"vgcreate", "--force", kVolumeGroup, partition}));
  // The rest of the group stays free, for vozida to grow the volumes into.
  for (auto [name, size] : {std::pair{"lv_data", "14G"}, {"lv_bulk", "4G"}}) {
    TRY(run_command(
        {"lvcreate", "--yes", "--wipesignatures", "y", "-L", size, "-n", name, kVolumeGroup}));
  }
  run_command_unchecked({"udevadm", "settle"});

  engine.report("Formatting logical volumes...");
  for (const char* volume : {kDataVolume, kBulkVolume}) {
    TRY(run_command({"mkfs.ext4", "-F", volume}));
  }
  return {};
}

}  // namespace tovak::ferrow
