#include "backend/pkg/seedarchive/seedarchive.h"

#include <algorithm>

#include "base/archive/tar.h"
#include "base/crypto/encoding.h"
#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::seedarchive {
namespace {

constexpr int64_t kFormatVersion = 1;
constexpr std::string_view kManifestName = "manifest.json";
constexpr std::string_view kSignatureName = "manifest.json.sig";
constexpr std::string_view kTrustedKeysName = "trusted.pub";
// For the entries that are read into memory.
constexpr size_t kMaxDocumentSize = 16 << 20;

Result<Manifest> parseManifest(std::string_view bytes) {
  auto manifest = TRY(json::Read<Manifest>(bytes), "failed to parse manifest");
  if (manifest.format_version != kFormatVersion) {
    return Fail("unsupported archive format version {} (supported: {})", manifest.format_version,
                kFormatVersion);
  }
  if (manifest.component.empty() || manifest.version.empty() || manifest.artifacts.empty()) {
    return Fail("manifest is incomplete (component={} version={} artifacts={})",
                text::Quote(manifest.component), text::Quote(manifest.version),
                manifest.artifacts.size());
  }
  return manifest;
}

Result<Seed> readSeed(const std::string& path) {
  auto tar = TRY(archive::TarReader::Open(path));
  auto first = TRY(tar.Next(), "not a tar archive");
  if (!first) return Fail("not a tar archive: EOF");
  if (first->name != kManifestName) {
    return Fail("first tar entry is {}, expected {}", text::Quote(first->name), kManifestName);
  }
  Seed seed{.path = path};
  seed.manifest_bytes = TRY(tar.ReadAll(kMaxDocumentSize), "failed to read manifest");
  seed.manifest = TRY(parseManifest(seed.manifest_bytes));
  if (auto second = tar.Next().value_or(std::nullopt); second && second->name == kSignatureName) {
    seed.signature = TRY(tar.ReadAll(kMaxDocumentSize), "failed to read signature");
  }
  return seed;
}

bool listedBefore(const Manifest& a, const Manifest& b) {
  if (a.component != b.component) return a.component < b.component;
  return CompareVersions(a.version, b.version) > 0;
}

// A reader that stands at the entry's content.
Result<archive::TarReader> openEntry(const std::string& archive_path, std::string_view name) {
  auto tar = TRY(archive::TarReader::Open(archive_path));
  while (auto entry = TRY(tar.Next())) {
    if (entry->name == name) return tar;
  }
  return Fail("entry {} not found in {}", name, os::Base(archive_path));
}

}  // namespace

Result<void> Seed::VerifySignature(std::span<const crypto::PublicKey> keys) const {
  if (!signature) return Fail("archive {} is unsigned", os::Base(path));
  for (const crypto::PublicKey& key : keys) {
    if (key.Verify(manifest_bytes, *signature)) return {};
  }
  return Fail("archive {}: manifest signature does not match any trusted key", os::Base(path));
}

std::optional<Artifact> Seed::MainArtifact(std::string_view architecture) const {
  for (const Artifact& artifact : manifest.artifacts) {
    if (artifact.role == "main" && artifact.architecture == architecture) return artifact;
  }
  return std::nullopt;
}

std::optional<Artifact> Seed::SubArtifact(std::string_view name, std::string_view version,
                                          std::string_view architecture) const {
  for (const Artifact& artifact : manifest.artifacts) {
    if (artifact.role == "sub" && artifact.name == name && artifact.architecture == architecture &&
        (version.empty() || artifact.version == version)) {
      return artifact;
    }
  }
  return std::nullopt;
}

Result<ScanResult> Scan(const std::string& dir) {
  ScanResult found;
  auto files = os::ReadDir(dir);
  if (os::IsNotExist(files)) return found;
  for (const os::FileInfo& file : TRY(std::move(files))) {
    if (file.IsDir() || !file.name.ends_with(".tar")) continue;
    auto seed = readSeed(os::Join(dir, file.name));
    if (!seed) {
      found.errors.emplace(file.name, seed.error());
      continue;
    }
    // A linear insertion is well defined even where the order is not.
    auto place = std::ranges::find_if(found.seeds, [&](const Seed& other) {
      return listedBefore(seed->manifest, other.manifest);
    });
    found.seeds.insert(place, *std::move(seed));
  }
  return found;
}

Result<std::vector<crypto::PublicKey>> LoadTrustedKeys(const std::string& dir) {
  std::vector<crypto::PublicKey> keys;
  auto pem = os::ReadFile(os::Join(dir, kTrustedKeysName));
  if (os::IsNotExist(pem)) return keys;
  for (const crypto::PemBlock& block : crypto::PemDecode(TRY(pem))) {
    auto key = TRY(crypto::PublicKey::Parse(block.bytes), "failed to parse {}", kTrustedKeysName);
    if (key.type() != crypto::KeyType::kEd25519) {
      return Fail("{} is not an Ed25519 key (got {})", kTrustedKeysName, key.type_name());
    }
    keys.push_back(std::move(key));
  }
  if (keys.empty()) return Fail("no public keys found in {}", kTrustedKeysName);
  return keys;
}

Result<void> ExtractArtifact(const Context& ctx, const std::string& archive_path,
                             const Artifact& artifact, const std::string& destination) {
  auto tar = TRY(openEntry(archive_path, artifact.path));
  TRY(os::MkdirAll(os::Dir(destination)));
  auto replacement = TRY(os::Replacement::Begin(destination));
  crypto::Hasher hasher;
  auto store = [&](std::string_view data) -> Result<void> {
    TRY(ctx.Check());
    hasher.Update(data);
    return replacement.file().Write(data);
  };
  TRY(tar.CopyTo(store), "failed to extract {}", artifact.path);
  if (std::string actual = hasher.FinishHex(); actual != artifact.sha256) {
    return Fail("artifact {} SHA256 mismatch: manifest {}, got {}", artifact.path, artifact.sha256,
                actual);
  }
  return replacement.Commit();
}

Result<std::string> ReadMetadata(const std::string& archive_path, const Artifact& artifact) {
  if (artifact.metadata_path.empty()) {
    return Fail("artifact {} has no metadata sidecar", artifact.path);
  }
  auto tar = TRY(openEntry(archive_path, artifact.metadata_path));
  std::string bytes = TRY(tar.ReadAll(kMaxDocumentSize));
  std::string actual = crypto::Sha256Hex(bytes);
  if (!artifact.metadata_sha256.empty() && actual != artifact.metadata_sha256) {
    return Fail("metadata {} SHA256 mismatch: manifest {}, got {}", artifact.metadata_path,
                artifact.metadata_sha256, actual);
  }
  return bytes;
}

int CompareVersions(std::string_view a, std::string_view b) {
  auto left = text::Split(a, "."), right = text::Split(b, ".");
  size_t parts = std::max(left.size(), right.size());
  left.resize(parts);
  right.resize(parts);
  for (size_t i = 0; i < parts; ++i) {
    auto x = text::ToInt<int64_t>(left[i]), y = text::ToInt<int64_t>(right[i]);
    auto order = x && y ? *x <=> *y : left[i] <=> right[i];
    if (order != 0) return order < 0 ? -1 : 1;
  }
  return 0;
}

}  // namespace tovak::seedarchive
