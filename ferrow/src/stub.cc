/*
 * Supplies three made-up disks and plays a scripted installation, so that the interface can run
 * without real hardware. The worker walks kScript in order and sends the same kinds of event that
 * apply_event handles, ending with Finished.
 */
#include "ferrow/src/stub.h"

#include "ferrow/src/log.h"

namespace tovak::ferrow {
namespace {

using enum InstallStep;

struct Scene {
  InstallStep step;
  std::chrono::milliseconds duration;
  const char* text;
};

constexpr Scene kScript[] = {
    {kDetectFirmware, 500ms, "Firmware type: uefi"},
    {kLocateRootfs, 800ms, "Found: /media/cdrom/tovak-rootfs.img.xz"},
    {kPartitionDisk, 1500ms, "Creating GPT partition layout..."},
    {kFormatEsp, 600ms, "Formatting /dev/vda1 as FAT32..."},
    {kWriteRootfs, 3000ms, "Writing rootfs to /dev/vda2 (simulated)..."},
    {kSetupLvm, 1200ms, "Creating LVM on /dev/vda4..."},
    {kCreateLayout, 800ms, "Creating directory structure..."},
    {kStageApplianceCore, 1200ms, "Staged korvend/vozida/tolvi from appliance-core.apk"},
    {kStageSeeds, 800ms, "Staged component seeds from install media"},
    {kInstallGrub, 1500ms, "Installing GRUB..."},
    {kCleanup, 500ms, "Syncing filesystems..."},
};

}  // namespace

std::vector<DiskInfo> stub_disks() {
  // The size texts count in units of 2^30 bytes: 42'949'672'960 / 2^30 is exactly 40.
  return {
      {"vda", "40 GB", "disk", "QEMU HARDDISK", "", 42'949'672'960},
      {"sda", "100 GB", "disk", "Virtual disk", "", 107'374'182'400},
      {"nvme0n1", "238 GB", "disk", "NVMe SSD1", "(partitions mounted)", 256'060'514'304},
  };
}

void stub_worker(const Context& ctx, Events& events) {
  kStubLog.info("Stub install started");
  for (const auto& [step, duration, text] : kScript) {
    events.TrySend(StepStarted{step});
    // The log text appears after a third of the step: 1000 ms into the 3000 ms of kWriteRootfs,
    // with 2000 ms to follow. When Sleep returns false the run stops at once, without Finished.
    if (!ctx.Sleep(duration / 3)) return;
    events.TrySend(Log{text});
    if (!ctx.Sleep(2 * duration / 3)) return;
    events.TrySend(StepCompleted{step});
    kStubLog.info("Stub step completed: {}", label(step));
  }
  events.TrySend(Finished{});
  kStubLog.info("Stub install finished");
}

}  // namespace tovak::ferrow
