/*
 * Answers package requests from seed archives in a directory. A request scans the directory,
 * filters the seeds by signature, picks the first match, and stages its main artifact and the
 * sub-components of the same architecture in the package cache. The only state the store itself
 * changes is the set of warnings already given, which sits behind a lock.
 */
#include "backend/pkg/setup/airgap/seeds.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "base/text/text.h"

namespace tovak::setup {
namespace {

using seedarchive::Artifact;
using seedarchive::Seed;

constexpr char kTrustedKeysFile[] = "trusted.pub";

// Starts from the manifest's values and lets the sidecar refine them. A sidecar that is absent or
// cannot be parsed leaves the manifest's values standing, so it never fails the request.
PackageMetadataResponse describe(const Seed& seed, const Artifact& artifact) {
  PackageMetadataResponse metadata{.component = artifact.name,
                                   .version = artifact.version,
                                   .release = artifact.release,
                                   .architecture = artifact.architecture,
                                   .channel = "seed",
                                   .sha256 = artifact.sha256,
                                   .size_compressed = artifact.size};
  const auto text = seedarchive::ReadMetadata(seed.path, artifact);
  if (!text) {
    launcherlog::Warn("[Airgap] Seed {}: no metadata sidecar for {}/{}: {}", os::Base(seed.path),
                      seed.manifest.component, artifact.architecture, text.error());
  } else if (const auto sidecar = json::Read<PackageMetadataResponse>(*text)) {
    // Zero and the empty text mean "not given": with release 3 in the manifest and 0 in the
    // sidecar, the result stays 3. Name, version, architecture, hash and compressed size are not
    // taken from the sidecar.
    if (sidecar->release != 0) metadata.release = sidecar->release;
    if (!sidecar->channel.empty()) metadata.channel = sidecar->channel;
    metadata.size_installed = sidecar->size_installed;
    metadata.docker_digest = sidecar->docker_digest;
  }
  return metadata;
}

Result<std::string> stagingPath(const PackageCache& cache, const PackageID& id) {
  // The hash must be exactly 64 lower-case hex digits; one capital "A" is enough to refuse it.
  // This comes before the cache makes a path from the id.
  if (id.sha256.size() != 64 || id.sha256.find_first_not_of("0123456789abcdef") != id.sha256.npos) {
    return Fail("invalid sha256 {}", text::Quote(id.sha256));
  }
  return cache.CanonicalPath(id);
}

}  // namespace

void SeedStore::warnSeedOnce(const std::string& line) {
  // The whole line is the key, so the same seed with a different error is warned about again.
  const bool is_new = warned_.Lock()->insert(line).second;
  is_new ? launcherlog::Warn("{}", line) : launcherlog::Debug("{}", line);
}

bool SeedStore::accepts(const Seed& seed, std::span<const crypto::PublicKey> keys) {
  const std::string name = os::Base(seed.path);
  // With at least one key, the signature check alone decides. The code after this block runs only
  // for an empty key list.
  if (!keys.empty()) {
    const auto verified = seed.VerifySignature(keys);
    if (!verified) {
      warnSeedOnce(fmt::format("[Airgap] Rejecting seed {}: {}", name, verified.error()));
    }
    return verified.has_value();
  }
  const std::string doubt =
      seed.Signed() ? fmt::format("signature not verified (no {} present)", kTrustedKeysFile)
                    : fmt::format("is unsigned and no {} is present", kTrustedKeysFile);
  warnSeedOnce(
      fmt::format("[Airgap] Seed {} {}; accepting (artifact SHA256s still verified)", name, doubt));
  return true;
}

Result<std::vector<Seed>> SeedStore::loadVerifiedSeeds() {
  auto found = TRY(seedarchive::Scan(dir_), "failed to scan seed directory {}", dir_);
  // A single unreadable archive costs only itself, while a failed scan or unusable keys fail the
  // whole call.
  for (const auto& [name, error] : found.errors) {
    warnSeedOnce(fmt::format("[Airgap] Skipping seed {}: {}", name, error));
  }
  const auto keys = TRY(seedarchive::LoadTrustedKeys(dir_), "failed to load {}", kTrustedKeysFile);
  // Erasing keeps the order of the rest, on which the choice in resolveSeedMetadata depends.
  std::erase_if(found.seeds, [&](const Seed& seed) { return !accepts(seed, keys); });
  // A member of a local is not moved implicitly, so without the move the vector would be copied.
  return std::move(found.seeds);
}

Result<PackageMetadataResponse> SeedStore::resolveSeedMetadata(
    const Context& ctx, const PackageMetadataRequest& request) {
  const auto seeds = TRY(loadVerifiedSeeds());
  // Takes the first match in newest-first order. With versions 2.0 and 1.9 present, an empty
  // version gives 2.0 and "1.9" gives the older seed.
  const auto seed = std::ranges::find_if(seeds, [&](const Seed& candidate) {
    return candidate.manifest.component == request.component &&
           (request.version.empty() || candidate.manifest.version == request.version);
  });
  if (seed == seeds.end()) {
    return Fail("airgapped: no seed archive for {} (version {}) in {}", request.component,
                text::Quote(request.version), dir_);
  }
  const std::string name = os::Base(seed->path);
  const auto main = seed->MainArtifact(request.arch);
  if (!main) {
    return Fail("airgapped: seed {} has no {} artifact for {}", name, request.component,
                request.arch);
  }

  PackageMetadataResponse metadata = describe(*seed, *main);
  metadata.cache_path = TRY(extractSeedArtifactToCache(ctx, *seed, *main));
  metadata.cached = true;
  for (const Artifact& artifact : seed->manifest.artifacts) {
    // Sub-components for other architectures are passed over, but a matching one that cannot be
    // staged fails the request, even though the main artifact is already in the cache.
    if (artifact.role != "sub" || artifact.architecture != request.arch) continue;
    TRY(extractSeedArtifactToCache(ctx, *seed, artifact),
        "failed to stage sub-component {} from seed", artifact.name);
  }
  launcherlog::Info("[Airgap] Resolved {} v{} ({}) from seed {}", request.component,
                    metadata.version, request.arch, name);
  return metadata;
}

Result<std::string> SeedStore::extractSeedArtifactToCache(const Context& ctx, const Seed& seed,
                                                          const Artifact& artifact) {
  const PackageID id{artifact.name, artifact.version, artifact.architecture, artifact.sha256};
  const std::string path =
      TRY(stagingPath(cache_, id), "refusing seed artifact {}", text::Quote(artifact.path));
  // The claim is taken before the lookup and lives until the return. If the lookup came first, two
  // callers could both miss and then extract to the same path.
  const auto claim = TRY(cache_.ClaimPath(ctx, path));
  if (auto cached = cache_.CheckPackageCache(ctx, id)) return *cached;

  TRY(os::MkdirAll(cache_.dir()), "failed to create cache directory");
  launcherlog::Info("[Airgap] Extracting {} from seed {} to {}", artifact.path, os::Base(seed.path),
                    path);
  TRY(seedarchive::ExtractArtifact(ctx, seed.path, artifact, path));
  return path;
}

}  // namespace tovak::setup
