// The real installation. It erases a disk: outside a sandbox, only ever run the stub.

#pragma once

#include <string>

#include "base/error/error.h"
#include "ferrow/src/engine/events.h"

namespace tovak::ferrow {

// One run: its target, and what its steps find out for later ones.
struct InstallEngine {
  Events& events;
  std::string disk;  // The kernel's name, such as "sda".

  bool uefi = false;
  std::string rootfs_image;
  std::string part_a_uuid;

  std::string device() const { return "/dev/" + disk; }
  // "/dev/sda1", but "/dev/nvme0n1p1".
  std::string partition_path(int number) const;

  // A line of progress, for the screen and the log.
  template <typename... Args>
  void report(fmt::format_string<Args...> format, Args&&... args) const {
    report_line(fmt::format(format, std::forward<Args>(args)...));
  }
  void report_line(std::string line) const;
};

// Runs the steps up to the first that fails, and undoes nothing. The last event is Finished or
// Failed, also when a step throws.
void install_worker(InstallEngine engine);

}  // namespace tovak::ferrow
