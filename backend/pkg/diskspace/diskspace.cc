/*
 * Compares the room a write needs with what the file system offers. EnsureSpace adds a margin to a
 * size and sets it against the free bytes, while ExtractedSizeOnDisk estimates such a size from an
 * archive's entries, in whole blocks. Paths are first resolved to an existing ancestor.
 */
#include "backend/pkg/diskspace/diskspace.h"

#include <sys/statvfs.h>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/archive/tar.h"
#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::diskspace {
namespace {

constexpr uint64_t kMebibyte = 1 << 20;
constexpr uint64_t kDefaultBlockSize = 4096;

// Sizes come from servers and archives; an absurd one must not wrap round to a small one.
uint64_t addSaturating(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The outer remainder keeps whole multiples unchanged: with blocks of 4096, 8192 stays 8192 and
// 5000 grows by 3192 to 8192. The block must not be 0.
uint64_t roundUp(uint64_t size, uint64_t block) {
  return addSaturating(size, (block - size % block) % block);
}

std::string nearestExisting(const std::string& path) {
  std::string nearest = os::Clean(path);
  while (!os::Exists(nearest) && os::Dir(nearest) != nearest) nearest = os::Dir(nearest);
  return nearest;
}

}  // namespace

Error ShortfallError::ToError() const {
  return Error(fmt::format("insufficient disk space for {}: need {} MB, have {} MB", dir,
                           required_bytes / kMebibyte, available_bytes / kMebibyte))
      .With(*this);
}

// With the default margin, 1000 MB becomes about 1300: a tenth more, plus 200.
uint64_t Margin::Apply(uint64_t size) const {
  return addSaturating(text::ClampCast<uint64_t>(static_cast<double>(size) * (1 + factor)),
                       extra_mb * kMebibyte);
}

Result<uint64_t> FreeBytes(const std::string& path) {
  return TRY(os::StatDisk(nearestExisting(path))).available;
}

uint64_t BlockSizeForPath(const std::string& path) {
  struct statvfs stats{};
  if (statvfs(nearestExisting(path).c_str(), &stats) != 0) return kDefaultBlockSize;
  if (stats.f_frsize > 0) return stats.f_frsize;
  return stats.f_bsize > 0 ? stats.f_bsize : kDefaultBlockSize;
}

Result<void> EnsureSpace(const std::string& dir, uint64_t size, Margin margin,
                         const FreeSpace& free_space) {
  Result<uint64_t> available = free_space(dir);
  if (!available) {
    launcherlog::Warn("[diskspace] cannot stat {}, skipping space check: {}", dir,
                      available.error());
    return {};
  }
  uint64_t required = margin.Apply(size);
  // An exact fit passes.
  if (*available < required) return Fail(ShortfallError{dir, required, *available}.ToError());
  return {};
}

Result<uint64_t> ExtractedSizeOnDisk(const std::string& archive_path, uint64_t block_size) {
  using enum archive::EntryType;
  uint64_t block = block_size > 0 ? block_size : kDefaultBlockSize;
  auto tar = TRY(archive::TarReader::OpenGzip(archive_path));
  uint64_t total = 0;
  while (auto entry = TRY(tar.Next())) {
    // Other entries, such as directories, count as one block each; an empty file counts as none. A
    // 5000-byte file and a directory take 8192 + 4096 = 12288 bytes.
    bool has_content = entry->type == kFile || entry->type == kHardLink;
    total = addSaturating(total, has_content ? roundUp(entry->size, block) : block);
  }
  return total;
}

}  // namespace tovak::diskspace
