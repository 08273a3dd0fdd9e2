// The steps, in their order. The layout they create is a contract with the installed system.

#pragma once

#include "ferrow/src/engine/engine.h"

namespace tovak::ferrow {

enum Partition {
  kBootState = 1,
  kSlotA = 2,
  kSlotB = 3,
  kData = 4,
  kBiosBoot = 5,
};

inline constexpr char kVolumeGroup[] = "tovak_vg";
inline constexpr char kDataVolume[] = "/dev/tovak_vg/lv_data";
inline constexpr char kBulkVolume[] = "/dev/tovak_vg/lv_bulk";

// What the steps mount, in the order in which it can be unmounted. /mnt/c is the future /opt/tovak.
inline constexpr const char* kTargetMounts[] = {"/mnt/c/data", "/mnt/c/logs", "/mnt/c/.lv_bulk",
                                                "/mnt/efi", "/mnt/c"};

// disk_steps.cc
Result<> detect_firmware(InstallEngine& engine);
Result<> locate_rootfs(InstallEngine& engine);
Result<> partition_disk(InstallEngine& engine);
Result<> format_esp(InstallEngine& engine);
Result<> write_rootfs(InstallEngine& engine);
Result<> setup_lvm(InstallEngine& engine);

// staging_steps.cc
Result<> create_layout(InstallEngine& engine);
Result<> stage_appliance_core(InstallEngine& engine);
Result<> stage_seeds(InstallEngine& engine);

// boot_steps.cc
Result<> install_grub(InstallEngine& engine);
Result<> cleanup(InstallEngine& engine);

}  // namespace tovak::ferrow
