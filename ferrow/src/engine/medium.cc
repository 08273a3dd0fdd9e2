/*
 * Finds the installation medium and lets go of it again, working from the kernel's mount table.
 * read_mounts parses the table and iso_mounts narrows it to iso9660 entries, on which both the
 * search and the release rest.
 */
#include "ferrow/src/engine/medium.h"

#include <set>

#include "base/os/file.h"
#include "base/text/text.h"
#include "ferrow/src/engine/commands.h"
#include "ferrow/src/log.h"

namespace tovak::ferrow {

std::vector<Mount> read_mounts() {
  const std::string table = os::ReadFile("/proc/mounts").value_or("");
  std::vector<Mount> mounts;
  for (std::string_view line : text::Lines(table)) {
    const auto fields = text::Fields(line);
    if (fields.size() < 3) continue;
    mounts.push_back({std::string(fields[0]), std::string(fields[1]), std::string(fields[2])});
  }
  return mounts;
}

std::vector<Mount> iso_mounts() {
  std::vector<Mount> mounts = read_mounts();
  std::erase_if(mounts, [](const Mount& mount) { return mount.type != "iso9660"; });
  return mounts;
}

std::vector<std::string> entries_of(const std::string& directory) {
  auto entries = os::ListDir(directory).value_or(std::vector<std::string>());
  for (std::string& entry : entries) entry = os::Join(directory, entry);
  return entries;
}

Result<std::string> find_install_medium() {
  // A mounted ISO wins. Next comes a directory under /media with a boot repository marker, and
  // /media/cdrom is accepted last, on its existence alone.
  if (const auto discs = iso_mounts(); !discs.empty()) return discs[0].point;
  for (const std::string& directory : entries_of("/media")) {
    if (os::Exists(directory + "/apks/.boot_repository")) return directory;
  }
  if (os::IsDir("/media/cdrom")) return "/media/cdrom";
  return Fail("ISO media mount point not found");
}

void release_install_medium() {
  kEngineLog.info("releasing install media");
  // The live system's kernel modules are a loop mount of a file on the medium.
  run_command_unchecked({"rc-service", "modloop", "stop"});
  // Both commands may fail, for instance when nothing is mounted there, and the release still goes
  // on.
  run_command_unchecked({"umount", "/.modloop"});

  // A set, so that a device mounted at two points is ejected once, after both are unmounted.
  std::set<std::string> devices;
  for (const Mount& mount : iso_mounts()) {
    run_command_unchecked({"umount", mount.point});
    devices.insert(mount.device);
  }
  for (const std::string& device : devices) run_command_unchecked({"eject", device});
}

}  // namespace tovak::ferrow
