#pragma once

#include <mutex>
#include <string>

#include "vozida/internal/executor/executor.h"

namespace tovak::vozida::storage {

inline constexpr char kVolumeGroup[] = "tovak_vg";
// Where the installer puts the volume group.
inline constexpr int kDataPartition = 4;

// Grows the data volumes. lv_bulk takes all free space but a reserve, on which lv_data draws when
// it fills up. Operations run one at a time.
class Manager {
 public:
  Manager(executor::Executor& exec, Clock& clock) : exec_(exec), clock_(clock) {}

  // Fills grown disks once, then reconciles every minute until the context ends.
  void RunAutogrow(const Context& ctx);

  // One growth pass. The others end with one.
  Result<void> Reconcile(const Context& ctx);
  Result<void> ExpandPVsToFillDisks(const Context& ctx);
  Result<void> ExpandExistingDisk(const Context& ctx, const std::string& disk, int number);
  // Overwrites whatever the device held.
  Result<void> AddDisk(const Context& ctx, const std::string& device);

 private:
  Result<void> grow(const Context& ctx);

  executor::Executor& exec_;
  Clock& clock_;
  std::mutex mutex_;
};

}  // namespace tovak::vozida::storage
