// Checks for room before something large is written. A path that does not exist yet is measured on
// its nearest ancestor that does.

#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/error/error.h"

namespace tovak::diskspace {

// Carried by the error of EnsureSpace: error.Detail<ShortfallError>().
struct ShortfallError {
  std::string dir;
  uint64_t required_bytes = 0;  // Margin included.
  uint64_t available_bytes = 0;

  Error ToError() const;
};

struct Margin {
  uint64_t extra_mb = 0;
  double factor = 0;

  // The size, plus `factor` of it, plus `extra_mb`. Saturates.
  uint64_t Apply(uint64_t size) const;
};

inline constexpr Margin kDefaultMargin{.extra_mb = 200, .factor = 0.1};

// What an unprivileged user may still take.
Result<uint64_t> FreeBytes(const std::string& path);
// 4096 when it cannot be learnt.
uint64_t BlockSizeForPath(const std::string& path);

using FreeSpace = std::function<Result<uint64_t>(const std::string& path)>;

// Fails only with a shortfall. When the space cannot be measured it logs and lets the caller try.
Result<void> EnsureSpace(const std::string& dir, uint64_t size, Margin margin = kDefaultMargin,
                         const FreeSpace& free_space = FreeBytes);

// The room that a tar.gz archive takes once it is unpacked. A block size of 0 is 4096.
Result<uint64_t> ExtractedSizeOnDisk(const std::string& archive_path, uint64_t block_size);

}  // namespace tovak::diskspace
