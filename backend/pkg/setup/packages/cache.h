// The directory of downloaded packages. Files reach their ".apk" names only by rename, so none is
// ever read half written.

#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.h"
#include "base/sync/guarded.h"
#include "base/sync/signal.h"

namespace tovak::setup {

// Its texts come from outside, and are checked wherever they become a path.
struct PackageID {
  std::string component;
  std::string version;
  std::string arch;
  std::string sha256;
};

// As much of a digest as file and directory names carry.
inline std::string_view ShortHash(std::string_view sha256) { return sha256.substr(0, 16); }

// Fails, naming `what`, for a text that cannot be part of one file name.
Result<void> CheckNamePart(std::string_view what, std::string_view text);

Result<std::string> computeFileSHA256(const Context& ctx, const std::string& path);

// Any thread may call any method.
class PackageCache {
 public:
  explicit PackageCache(std::string dir) : dir_(std::move(dir)) {}

  const std::string& dir() const { return dir_; }

  // <dir>/<component>-<version>-<arch>-<short hash>.apk
  Result<std::string> CanonicalPath(const PackageID& id) const;

  // The path of a file with exactly that digest. A canonical file with another is removed; a
  // package that was staged under another name is moved to the canonical one. Reads whole files.
  std::optional<std::string> CheckPackageCache(const Context& ctx, const PackageID& id) const;

  // The right to write one path, until it is dropped. The cache must outlive it.
  class Claim {
   public:
    Claim(Claim&& other) noexcept
        : cache_(std::exchange(other.cache_, nullptr)), path_(std::move(other.path_)) {}
    ~Claim();

   private:
    friend PackageCache;
    Claim(PackageCache& cache, std::string path) : cache_(&cache), path_(std::move(path)) {}

    PackageCache* cache_;
    std::string path_;
  };
  // Waits for an earlier writer of the path, which may well have delivered the file: look again.
  Result<Claim> ClaimPath(const Context& ctx, const std::string& path);

 private:
  std::optional<std::string> findCachedPackageBySHA256(const Context& ctx,
                                                       const std::string& canonical,
                                                       const std::string& sha256) const;

  const std::string dir_;
  Guarded<std::map<std::string, Signal>> claims_;  // Each fires when it is dropped.
};

constexpr double Megabytes(int64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

}  // namespace tovak::setup
