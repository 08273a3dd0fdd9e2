/*
 * Removes and names files in the download cache. Removal treats a missing file as success, so
 * cleanups can be repeated, and other failures in a cleanup are only logged.
 */
#include "backend/cmd/korvend/internal/applianceupgrade/files.h"

#include <algorithm>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/os/file.h"

namespace tovak::applianceupgrade {
namespace {

// Both paths are made absolute first, so that a relative one compares properly. The directory
// itself comes out as "." and is refused, as is any path that cannot be resolved or lies
// elsewhere.
bool isLauncherCachePath(const std::string& cache_dir, const std::string& path) {
  auto root = os::Abs(cache_dir);
  auto file = os::Abs(path);
  return root && file && os::Below(*root, *file).value_or(".") != ".";
}

}  // namespace

Result<void> removeIfPresent(const std::string& path) {
  auto removed = os::Remove(path);
  return os::IsNotExist(removed) ? Result<void>() : removed;
}

// Turns "a/b:c d" into "a_b_c_d". Dots stay, so a text of ".." comes back unchanged.
std::string cacheSafe(std::string text) {
  std::ranges::replace_if(text, [](char c) { return std::string_view("/\\: ").contains(c); }, '_');
  return text;
}

void cleanupOldCacheFiles(const std::string& dir, std::string_view prefix,
                          const std::string& keep) {
  auto entries = os::ReadDir(dir);
  // An unreadable directory ends the cleanup quietly, since old files cost only space.
  if (!entries) return;
  for (const os::FileInfo& entry : *entries) {
    const std::string path = os::Join(dir, entry.name);
    if (entry.IsDir() || !entry.name.starts_with(prefix) || path == keep) continue;
    if (auto removed = removeIfPresent(path); !removed) {
      launcherlog::Warn("[Daemon] Failed to remove old cache file {}: {}", entry.name,
                        removed.error());
    }
  }
}

void cleanupSupersededCachePath(const std::string& cache_dir, const std::string& path) {
  if (!isLauncherCachePath(cache_dir, path)) {
    launcherlog::Warn(
        "[Daemon] Skipping superseded appliance upgrade cache cleanup outside cache dir: {}", path);
  } else if (auto removed = removeIfPresent(path); !removed) {
    launcherlog::Warn("[Daemon] Failed to remove superseded appliance upgrade cache file {}: {}",
                      path, removed.error());
  }
}

}  // namespace tovak::applianceupgrade
