#pragma once

#include <memory>

#include "base/os/process.h"
#include "base/os/rotating_file.h"
#include "base/sync/task_group.h"

namespace tovak::corrin {

// Copies the output of supervised programs into a log file.
class OutputRelay {
 public:
  explicit OutputRelay(os::RotatingFile& file) : file_(file) {}

  // Returns when the process has ended and all it wrote is in the file. What it started may still
  // hold its pipe, which is then read on in the background: closing it would kill them.
  Result<os::ExitStatus> Follow(const Context& ctx, std::shared_ptr<os::Process> process);

 private:
  os::RotatingFile& file_;
  TaskGroup tasks_;
};

}  // namespace tovak::corrin
