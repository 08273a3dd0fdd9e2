#include "backend/pkg/supervisor/install/version_gc.h"

#include <algorithm>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/supervisor/polling/polling.h"
#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::supervisor {
namespace {

using Names = std::set<std::string>;
using Entries = std::vector<os::FileInfo>;

// One component among all that are known.
struct Owner {
  // An entry belongs to the longest name that it starts with.
  bool Owns(std::string_view entry) const {
    std::string_view longest;
    for (const std::string& name : known) {
      if (name.size() > longest.size() && entry.starts_with(name + "-")) longest = name;
    }
    return !longest.empty() && longest == component;
  }

  std::string component;
  Names known;
};

Names versionDirs(const Owner& owner, const Entries& software) {
  Names dirs;
  for (const auto& entry : software) {
    if (entry.IsDir() && owner.Owns(entry.name)) dirs.insert(entry.name);
  }
  return dirs;
}

Names hashesOf(const Names& dirs) {
  Names hashes;
  for (const std::string& dir : dirs) {
    auto halves = text::CutLast(dir, "-");
    if (halves && !halves->second.empty()) hashes.emplace(halves->second);
  }
  return hashes;
}

Names computeDeleteSet(const Owner& owner, const Names& keep, const Entries& software) {
  Names doomed = versionDirs(owner, software);
  for (const std::string& dir : keep) doomed.erase(dir);
  return doomed;
}

Names computeCandidateKeepHashes(const Owner& owner, std::string_view candidate_sha256,
                                 const Entries& software) {
  Names keep = hashesOf(versionDirs(owner, software));
  if (!candidate_sha256.empty()) keep.insert(ShortHash(candidate_sha256));
  return keep;
}

Names computeDeleteAPKs(const Owner& owner, const Names& keep_hashes, const Entries& cache) {
  Names doomed;
  if (keep_hashes.empty()) return doomed;
  for (const auto& entry : cache) {
    std::string_view package = text::TrimSuffix(entry.name, ".tmp");
    if (entry.IsDir() || !package.ends_with(".apk") || !owner.Owns(package)) continue;
    auto has = [&](const std::string& hash) { return package.ends_with("-" + hash + ".apk"); };
    if (std::ranges::none_of(keep_hashes, has)) doomed.insert(entry.name);
  }
  return doomed;
}

std::optional<Entries> list(const Owner& owner, std::string_view kind, const std::string& dir) {
  auto entries = os::ReadDir(dir);
  if (entries) return *std::move(entries);
  launcherlog::Warn("[VersionGC] {}: cannot read {} dir {}: {}", owner.component, kind, dir,
                    entries.error());
  return std::nullopt;
}

// What the log calls an entry that stayed, and one that went.
struct Wording {
  std::string_view skipped, removed;
};

void removeEach(const Owner& owner, const std::string& dir, const Names& doomed, Wording wording) {
  for (const std::string& name : doomed) {
    if (auto removed = safeRemove(os::Join(dir, name), dir)) {
      launcherlog::Info("[VersionGC] {}: removed superseded {} {}", owner.component,
                        wording.removed, name);
    } else {
      launcherlog::Warn("[VersionGC] {}: skipped removing {} {}: {}", owner.component,
                        wording.skipped, name, removed.error());
    }
  }
}

void prunePackages(const Owner& owner, const std::string& cache_dir, const Names& keep_hashes,
                   Wording wording) {
  if (auto cache = list(owner, "cache", cache_dir)) {
    removeEach(owner, cache_dir, computeDeleteAPKs(owner, keep_hashes, *cache), wording);
  }
}

void makeWritable(const std::string& path, const os::FileInfo& info) {
  if (!info.IsDir()) return;
  (void)os::Chmod(path, (info.mode & 0777) | 0300);
  for (const auto& entry : os::ReadDir(path).value_or(Entries{})) {
    makeWritable(os::Join(path, entry.name), entry);
  }
}

}  // namespace

void VersionGC::PruneSupersededVersions(const std::string& component, const std::string& new_dir,
                                        const std::string& previous_dir,
                                        const std::string& running_dir) const {
  if (new_dir.empty() || new_dir == previous_dir) return;
  const Owner owner{component, knownComponentNamesForGC()};
  const Names keep{new_dir, previous_dir, running_dir};

  auto software = list(owner, "software", layout_.software_dir);
  if (!software) return;
  removeEach(owner, layout_.software_dir, computeDeleteSet(owner, keep, *software),
             {"dir", "version dir"});
  if (!mockDeps()) prunePackages(owner, layout_.CacheDir(), hashesOf(keep), {"apk", "cache apk"});
}

void VersionGC::PruneSupersededCandidateAPKs(const std::string& component,
                                             const std::string& candidate_sha256) const {
  if (mockDeps()) return;
  if (resolveCurrentVersionDir(layout_.SoftwareLink(component)).empty()) {
    launcherlog::Warn("[VersionGC] {}: current symlink unresolvable, skipping candidate prune",
                      component);
    return;
  }
  const Owner owner{component, knownComponentNamesForGC()};
  if (auto software = list(owner, "software", layout_.software_dir)) {
    prunePackages(owner, layout_.CacheDir(),
                  computeCandidateKeepHashes(owner, candidate_sha256, *software),
                  {"candidate apk", "candidate apk"});
  }
}

std::set<std::string> VersionGC::knownComponentNamesForGC() const {
  std::vector<std::string> supervised = known_();
  Names names(supervised.begin(), supervised.end());
  auto rows = db_.GetDB().Query("SELECT name FROM managed_components");
  if (!rows) {
    launcherlog::Warn("[VersionGC] cannot read managed_components for ownership set: {}",
                      rows.error());
    return names;
  }
  for (const sqlite::Row& row : *rows) names.insert(row.Text(0));
  return names;
}

Result<void> safeRemove(const std::string& path, const std::string& parent) {
  std::string target = TRY(os::Abs(path));
  std::string expected = TRY(os::Abs(parent));
  if (os::Dir(target) != expected)
    return Fail("refusing to remove {}: parent is not {}", target, expected);
  os::FileInfo info = TRY(os::Lstat(target));
  if (info.IsSymlink()) return Fail("refusing to remove symlink {}", target);

  if (os::RemoveAll(target)) return {};
  makeWritable(target, info);
  return os::RemoveAll(target);
}

}  // namespace tovak::supervisor
