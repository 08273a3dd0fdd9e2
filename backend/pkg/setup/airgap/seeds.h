// The seed archives as a source of packages. The directory is read afresh for every call, so an
// operator may add to it at any time.

#pragma once

#include <set>
#include <string>
#include <vector>

#include "backend/pkg/seedarchive/seedarchive.h"
#include "backend/pkg/setup/packages/cache.h"
#include "backend/pkg/setup/packages/records.h"
#include "base/sync/guarded.h"

namespace tovak::setup {

// Any thread may call any method.
class SeedStore {
 public:
  SeedStore(std::string dir, PackageCache& cache) : dir_(std::move(dir)), cache_(cache) {}

  // By component, and then newest first. With a trusted.pub, only those that one of its keys has
  // signed; with one that cannot be used, none.
  Result<std::vector<seedarchive::Seed>> loadVerifiedSeeds();

  // Answers from the newest seed that fits, whose main and sub-component packages are then in the
  // cache.
  Result<PackageMetadataResponse> resolveSeedMetadata(const Context& ctx,
                                                      const PackageMetadataRequest& request);

  // The artifact's path in the cache.
  Result<std::string> extractSeedArtifactToCache(const Context& ctx, const seedarchive::Seed& seed,
                                                 const seedarchive::Artifact& artifact);

 private:
  bool accepts(const seedarchive::Seed& seed, std::span<const crypto::PublicKey> keys);
  // Later scans, which find the same fault again, log it only for debugging.
  void warnSeedOnce(const std::string& line);

  const std::string dir_;
  PackageCache& cache_;
  Guarded<std::set<std::string>> warned_;
};

}  // namespace tovak::setup
