/*
 * Finds downloaded packages by their digest and lets one writer at a time work on a path. A lookup
 * builds the canonical name, hashes the file there, and searches the rest of the directory only
 * when that name is free. Writers hold a Claim, whose map entry carries the signal that later
 * writers of the same path wait on.
 */
#include "backend/pkg/setup/packages/cache.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/crypto/hash.h"
#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::setup {

Result<void> CheckNamePart(std::string_view what, std::string_view text) {
  if (!os::IsSafeName(text)) return Fail("invalid {} {}", what, text::Quote(text));
  return {};
}

// Checks the context after each piece, so cancelling stops the hashing of a large file midway with
// an error.
Result<std::string> computeFileSHA256(const Context& ctx, const std::string& path) {
  os::File file = TRY(os::File::Open(path), "failed to open file");
  crypto::Hasher hasher;
  auto digest = [&](std::string_view piece) {
    hasher.Update(piece);
    return ctx.Check();
  };
  TRY(file.CopyTo(digest), "failed to compute hash");
  return hasher.FinishHex();
}

// The parts are checked before they are joined, so none can lead out of the directory. Digests
// that agree in their first 16 characters share a path, which is why callers must compare the full
// digest.
Result<std::string> PackageCache::CanonicalPath(const PackageID& id) const {
  TRY(CheckNamePart("component", id.component));
  TRY(CheckNamePart("version", id.version));
  TRY(CheckNamePart("architecture", id.arch));
  TRY(CheckNamePart("sha256", id.sha256));
  return os::Join(dir_, fmt::format("{}-{}-{}-{}.apk", id.component, id.version, id.arch,
                                    ShortHash(id.sha256)));
}

std::optional<std::string> PackageCache::CheckPackageCache(const Context& ctx,
                                                           const PackageID& id) const {
  auto path = CanonicalPath(id);
  if (!path) return std::nullopt;
  auto info = os::Stat(*path);
  if (os::IsNotExist(info)) return findCachedPackageBySHA256(ctx, *path, id.sha256);
  if (!info) {
    launcherlog::Debug("[Cache Check] Error checking cache: {}", info.error());
    return std::nullopt;
  }

  // A failed hash compares unequal to the digest, and so is handled like wrong content.
  if (info->size > 0 && computeFileSHA256(ctx, *path) == id.sha256) {
    launcherlog::Debug("[Cache Check] Found {} with verified hash ({:.1f} MB)", *path,
                       Megabytes(info->size));
    return *path;
  }
  // An interrupted check says nothing about the file.
  if (!ctx.Done()) (void)os::Remove(*path);
  return std::nullopt;
}

std::optional<std::string> PackageCache::findCachedPackageBySHA256(
    const Context& ctx, const std::string& canonical, const std::string& sha256) const {
  for (const std::string& name : os::ListDir(dir_).value_or(std::vector<std::string>())) {
    const std::string path = os::Join(dir_, name);
    auto info = os::Stat(path);
    // Skips partial files, empty ones, and the canonical path, which may have appeared since the
    // caller looked.
    if (!name.ends_with(".apk") || path == canonical || !info || info->size == 0) continue;

    auto digest = computeFileSHA256(ctx, path);
    if (ctx.Done()) break;
    if (!digest) {
      launcherlog::Debug("[Cache Check] Failed to hash candidate {}: {}", path, digest.error());
    }
    // Also passes over a candidate that could not be hashed.
    if (digest != sha256) continue;

    launcherlog::Info("[Cache Check] ✓ Found pre-seeded package {} with verified hash ({:.1f} MB)",
                      name, Megabytes(info->size));
    auto renamed = os::Rename(path, canonical);
    // Another check may have adopted the file meanwhile.
    if (renamed || (os::IsNotExist(renamed) && os::Exists(canonical))) return canonical;
    launcherlog::Warn("[Cache Check] Failed to rename {} to canonical name {}: {} (using as-is)",
                      name, os::Base(canonical), renamed.error());
    return path;
  }
  return std::nullopt;
}

Result<PackageCache::Claim> PackageCache::ClaimPath(const Context& ctx, const std::string& path) {
  while (true) {
    Signal dropped;
    {
      auto claims = claims_.Lock();
      auto [holder, is_ours] = claims->try_emplace(path);
      if (is_ours) break;
      // Copies the signal, since the holder takes the map entry away when it is done.
      dropped = holder->second;
    }
    // Waits without the lock, which the holder needs to drop its claim. Several waiters may wake
    // together; the loop lets one of them insert the entry and sends the others back to wait.
    dropped.Wait(ctx);
    TRY(ctx.Check());
  }
  return Claim(*this, path);
}

PackageCache::Claim::~Claim() {
  // A moved-from claim has no cache and releases nothing. The entry is taken out before the signal
  // fires, so a woken waiter finds the path free.
  if (cache_) cache_->claims_.Lock()->extract(path_).mapped().Fire();
}

}  // namespace tovak::setup
