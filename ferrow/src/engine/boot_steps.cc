// Makes the disk bootable, and lets go of it.

#include "base/os/file.h"
#include "ferrow/src/engine/commands.h"
#include "ferrow/src/engine/steps.h"

namespace tovak::ferrow {
namespace {

constexpr char kGrubenv[] = "/mnt/efi/grub/grubenv";

constexpr std::string_view kPreamble = R"(set default=0
set timeout=5
set fallback=2

insmod part_gpt
insmod ext2
insmod lvm
insmod gzio
insmod search
insmod fat

# Find the FAT boot-state partition by filesystem UUID so we can load/save grubenv
search --no-floppy --fs-uuid --set=esppart {}

# Load saved environment from the boot-state partition
if [ -f ($esppart)/grub/grubenv ]; then
    load_env --file ($esppart)/grub/grubenv
fi
)";

// Every boot spends one of three tries, and vozida gives them back once it runs. A slot that never
// gets that far is given up for the other one.
constexpr std::string_view kWatchdog = R"(# Boot counter watchdog logic
if [ "${boot_counter}" = "3" ]; then
    set boot_counter=2
    save_env --file ($esppart)/grub/grubenv boot_counter
    set default="${saved_entry}"
elif [ "${boot_counter}" = "2" ]; then
    set boot_counter=1
    save_env --file ($esppart)/grub/grubenv boot_counter
    set default="${saved_entry}"
elif [ "${boot_counter}" = "1" ]; then
    set boot_counter=0
    save_env --file ($esppart)/grub/grubenv boot_counter
    set default="${saved_entry}"
else
    # Counter exhausted — flip to other partition
    if [ "${saved_entry}" = "0" ]; then
        set saved_entry=1
    else
        set saved_entry=0
    fi
    set boot_counter=3
    save_env --file ($esppart)/grub/grubenv saved_entry boot_counter
    set default="${saved_entry}"
fi
)";

constexpr std::string_view kSlotEntry = R"(menuentry "{0}" {{
    search --no-floppy --fs-uuid --set=root {1}
    linux /boot/vmlinuz-lts root=UUID={1} ro {2}
    initrd /boot/initramfs-lts
}}
)";

constexpr std::string_view kKernelArguments =
    "console=ttyS0,115200n8 console=tty0 rootdelay=3 rootfstype=ext4 video=1280x1024 "
    "apparmor=1 security=apparmor";

constexpr std::string_view kFallbackEntry = R"cfg(menuentry "Reboot (automatic fallback)" {
    reboot
}
)cfg";

// `saved_entry` and `fallback` count the entries, so their order is fixed.
std::string render_grub_cfg(std::string_view esp_uuid) {
  return fmt::format("{}\n{}\n{}\n{}\n{}", fmt::format(kPreamble, esp_uuid), kWatchdog,
                     fmt::format(kSlotEntry, "Tovak A", "${part_a_uuid}", kKernelArguments),
                     fmt::format(kSlotEntry, "Tovak B", "${part_b_uuid}", kKernelArguments),
                     kFallbackEntry);
}

Result<> run_grub_install(const InstallEngine& engine) {
  if (!engine.uefi) {
    TRY(run_command(
        {"grub-install", "--target=i386-pc", "--boot-directory=/mnt/c", engine.device()}));
    return {};
  }
  const std::string target = "x86_64-efi";
  if (const std::string modules = "/usr/lib/grub/" + target; !os::IsDir(modules)) {
    return Fail("GRUB target modules missing: {} (target {})", modules, target);
  }
  TRY(run_command({"grub-install", "--target=" + target, "--efi-directory=/mnt/efi",
                   "--boot-directory=/mnt/c", "--removable", "--no-nvram",
                   "--modules=lvm ext2 part_gpt fat"}));
  return {};
}

// On the FAT partition, because GRUB cannot write to a logical volume.
Result<> write_grubenv(const InstallEngine& engine) {
  TRY(create_directories(os::Dir(kGrubenv)));
  TRY(run_command({"grub-editenv", kGrubenv, "create"}));
  const std::string settings[] = {"saved_entry=0", "boot_counter=3",
                                  "part_a_uuid=" + engine.part_a_uuid};
  for (const std::string& setting : settings) {
    TRY(run_command({"grub-editenv", kGrubenv, "set", setting}));
  }
  return {};
}

}  // namespace

Result<> install_grub(InstallEngine& engine) {
  const std::string boot_state = engine.partition_path(kBootState);
  TRY(mount_at(boot_state, "/mnt/efi"));

  engine.report("Installing GRUB...");
  TRY(run_grub_install(engine));

  engine.report("Writing grubenv to boot-state partition...");
  TRY(write_grubenv(engine));

  const std::string uuid = TRY(read_filesystem_uuid(boot_state));
  if (uuid.empty()) return Fail("Could not determine ESP UUID");
  engine.report("Boot-state partition UUID: {}", uuid);

  engine.report("Writing grub.cfg...");
  TRY(os_cause(os::WriteFile("/mnt/c/grub/grub.cfg", render_grub_cfg(uuid))), "write grub.cfg");
  return {};
}

Result<> cleanup(InstallEngine& engine) {
  engine.report("Syncing filesystems...");
  run_command_unchecked({"sync"});
  for (const char* point : kTargetMounts) run_command_unchecked({"umount", point});
  run_command_unchecked({"umount", "/mnt/a"});
  run_command_unchecked({"vgchange", "-an", kVolumeGroup});
  return {};
}

}  // namespace tovak::ferrow
