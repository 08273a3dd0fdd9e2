#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/os/file.h"
#include "base/sync/clock.h"
#include "base/sync/task_group.h"
#include "base/time/time.h"

namespace tovak::os {

// A log file of bounded size, for any number of threads. It is opened, with its directory, at the
// first write: appended to, or created with mode 0600. A write that would overfill "x.log" first
// moves it to "x-2025-03-04T05-06-07.123.log" and starts a new one of the same mode and owner.
// Backups are pruned and compressed (".gz" appended) by a thread that lives only that long.
class RotatingFile {
 public:
  static constexpr int64_t kMegabyte = 1 << 20;

  struct Options {
    int64_t max_size = 100 * kMegabyte;  // In bytes.
    int max_backups = 0;                 // 0 sets no limit.
    int max_age_days = 0;                // Likewise.
    bool compress = false;
    Zone zone;  // That of the names of backups; UTC unless given.
  };

  RotatingFile(std::string path, Options options, Clock& clock = SystemClock());

  // The data is never split between two files, and is refused if it is larger than one.
  Result<void> Write(std::string_view data);
  Result<void> Rotate();
  // A later write opens the file again.
  Result<void> Close();
  // Holds from the next write on.
  void SetOptions(Options options);

  const std::string& path() const { return path_; }

 private:
  Result<void> open();
  Result<void> rotate();
  void requestTidying();
  void tidy(const Context& ctx);

  const std::string path_;
  Clock& clock_;

  std::mutex mutex_;
  Options options_;
  File file_;
  int64_t size_ = 0;
  bool tidy_wanted_ = false;
  bool tidying_ = false;

  TaskGroup tasks_;
};

}  // namespace tovak::os
