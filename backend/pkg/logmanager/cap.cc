/*
 * Adds up the files of a log directory and, when they exceed the cap, deletes rotated ones until
 * the total meets a lower target. EnforceGlobalCap walks the directory once for the total and
 * again for the candidates, then leaves the deleting to deleteDownTo. Nothing is remembered
 * between calls, so each pass measures afresh.
 */
#include "backend/pkg/logmanager/cap.h"

#include <algorithm>
#include <vector>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::logmanager {
namespace {

constexpr int64_t kMegabyte = 1 << 20;

struct LogFile {
  std::string path;
  int64_t size;
  Time modified;
};

Result<std::vector<LogFile>> listFiles(const std::string& dir) {
  std::vector<LogFile> files;
  TRY(os::Walk(dir, [&](const std::string& path, const os::FileInfo& info) {
    if (!info.IsDir()) files.push_back({path, info.size, info.modified});
    // Both the total and the candidates for deletion come from this list, so what is skipped here
    // is neither counted nor deleted.
    return info.IsDir() && info.name == "logdb" ? os::Step::kSkipDir : os::Step::kContinue;
  }));
  return files;
}

// "x-<time>.log.gz" or "x.log.1".
bool isRotatedFile(std::string_view name) {
  if (name.ends_with(".gz")) return true;
  const auto parts = text::Split(name, ".log.");
  // "app.log.1" splits into "app" and "1" and counts as rotated. "app.log" has no second part, and
  // "app.log.old" has no digit there, so both are kept.
  return parts.size() == 2 && !parts[1].empty() && text::IsDigit(parts[1].front());
}

// Oldest first.
Result<std::vector<LogFile>> getRotatedFiles(const std::string& dir) {
  auto files = TRY(listFiles(dir));
  std::erase_if(files, [](const LogFile& file) { return !isRotatedFile(os::Base(file.path)); });
  std::ranges::sort(files, {}, &LogFile::modified);
  return files;
}

// The total includes active files, so the list may run out before the target is reached.
void deleteDownTo(int64_t target, int64_t total, const std::vector<LogFile>& files) {
  int count = 0;
  int64_t freed = 0;
  for (const LogFile& file : files) {
    // Checked before each deletion, so no more goes than needed. With a total of 120, a target of
    // 80 and files of 30 each, two are deleted, leaving 60, and the third stays.
    if (total - freed <= target) break;
    if (auto removed = os::Remove(file.path); !removed) {
      launcherlog::Error("[LogManager] Error deleting {}: {}", file.path, removed.error());
      // A file that could not be deleted does not count as freed, so the next one is tried in its
      // place.
      continue;
    }
    ++count;
    freed += file.size;
  }
  if (count > 0) {
    launcherlog::Debug("[LogManager] Pruned {} files ({}MB), new total: {}MB", count,
                       freed / kMegabyte, (total - freed) / kMegabyte);
  }
}

}  // namespace

Result<int64_t> CalculateTotalSize(const std::string& dir) {
  const auto files = TRY(listFiles(dir));
  int64_t total = 0;
  for (const LogFile& file : files) total += file.size;
  return total;
}

void EnforceGlobalCap(const std::string& dir, int64_t cap_mb, double target_ratio) {
  auto total = CalculateTotalSize(dir);
  if (!total) {
    return launcherlog::Error("[LogManager] Error calculating log directory size: {}",
                              total.error());
  }
  const int64_t cap = cap_mb * kMegabyte;
  if (*total <= cap) return;
  // A cap of 100MB and a ratio of 0.8 give a target of 80MB, which leaves room to grow before the
  // next pruning.
  const auto target = text::ClampCast<int64_t>(static_cast<double>(cap) * target_ratio);
  launcherlog::Warn("[LogManager] Log directory over cap: {}MB / {}MB, pruning to {}MB",
                    *total / kMegabyte, cap_mb, target / kMegabyte);
  auto files = getRotatedFiles(dir);
  if (!files) {
    return launcherlog::Error("[LogManager] Error getting rotated files: {}", files.error());
  }
  deleteDownTo(target, *total, *files);
}

}  // namespace tovak::logmanager
