// Whatever an archive claims, only content with the promised hash is ever left on the disk.

#include "backend/pkg/seedarchive/seedarchive.h"
#include "base/archive/testing/builder.h"
#include "base/crypto/hash.h"
#include "base/os/file.h"
#include "fuzz/fuzz.h"

namespace tovak::fuzz {
namespace {

// A mutation seldom gets past a tar header's checksum, so a bare manifest is packed here.
std::string archiveOf(std::string_view input) {
  if (!input.starts_with('{')) return std::string(input);
  return test::Tar({{"manifest.json", std::string(input)},
                    {"manifest.json.sig", "signature"},
                    {"main.apk", "payload"},
                    {"main.json", "{}"}});
}

void extract(const seedarchive::Seed& seed, const seedarchive::Artifact& artifact,
             const std::string& dir) {
  const std::string path = os::Join(dir, "package");
  if (seedarchive::ExtractArtifact(Context(), seed.path, artifact, path)) {
    Require(crypto::Sha256Hex(os::ReadFile(path).value()) == artifact.sha256);
    Require(os::Remove(path).has_value());
  }
  Require(os::ListDir(dir).value().size() == 1);
}

}  // namespace

void Fuzz(std::string_view input) {
  const std::string dir = os::MkdirTemp("", "seed-fuzz-*").value();
  const Defer clean_up([&] { (void)os::RemoveAll(dir); });
  Require(os::WriteFile(os::Join(dir, "seed.tar"), archiveOf(input)).has_value());

  const seedarchive::ScanResult found = seedarchive::Scan(dir).value();
  Require(found.seeds.size() + found.errors.size() == 1);
  for (const seedarchive::Seed& seed : found.seeds) {
    for (const seedarchive::Artifact& artifact : seed.manifest.artifacts) {
      Require(seedarchive::CompareVersions(seed.manifest.version, artifact.version) ==
              -seedarchive::CompareVersions(artifact.version, seed.manifest.version));
      (void)seedarchive::ReadMetadata(seed.path, artifact);
      extract(seed, artifact, dir);
    }
  }
}

}  // namespace tovak::fuzz
