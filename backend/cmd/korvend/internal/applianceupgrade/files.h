// The files of appliance upgrades: the downloads, and what passes between korvend and corrin.

#pragma once

#include <string>
#include <string_view>

#include "backend/pkg/manifest/manifest.h"
#include "backend/pkg/paths/paths.h"
#include "base/os/env.h"
#include "base/os/path.h"

namespace tovak::applianceupgrade {

struct Layout {
  std::string launcher_dir = paths::LauncherDir();

  std::string CacheDir() const { return os::Join(launcher_dir, "cache"); }
  std::string StagedDir() const {
    return os::Getenv("LAUNCHER_STAGED_DIR", os::Join(launcher_dir, "staged"));
  }
  std::string Activation() const { return os::Join(StagedDir(), manifest::kActivationFile); }
  std::string UpdateResult() const { return os::Join(launcher_dir, manifest::kUpdateResultFile); }
  std::string InstalledManifest() const { return os::Join(launcher_dir, manifest::kInstalledFile); }
  // The digest of the bundle that the appliance's image came with.
  std::string StagedHash() const { return os::Join(launcher_dir, "appliance-core.apk.sha256"); }
};

// A file that is gone already is no error.
Result<void> removeIfPresent(const std::string& path);

// With "_" for every slash, backslash, colon and blank.
std::string cacheSafe(std::string text);
// Removes the files in `dir` whose names begin with `prefix`, but for the path `keep`.
void cleanupOldCacheFiles(const std::string& dir, std::string_view prefix, const std::string& keep);
// Removes the file only if it lies below `cache_dir`, since its path comes from the database.
void cleanupSupersededCachePath(const std::string& cache_dir, const std::string& path);

}  // namespace tovak::applianceupgrade
