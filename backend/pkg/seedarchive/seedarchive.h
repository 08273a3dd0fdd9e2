// Seed archives bring component packages to appliances that cannot reach the package service.
//
// A seed is a plain tar file: first "manifest.json", then optionally "manifest.json.sig" with an
// Ed25519 signature of those very bytes, then the packages and their metadata. The manifest names
// the hash of each, so that one signature covers them all.

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto/key.h"
#include "base/json/json.h"
#include "base/sync/context.h"

namespace tovak::seedarchive {

struct Artifact {
  std::string role;  // "main" or "sub".
  std::string name;
  std::string version;
  int64_t release = 0;
  std::string architecture;
  std::string path;  // The name of its tar entry, as is metadata_path.
  std::string metadata_path;
  std::string metadata_sha256;
  std::string sha256;
  int64_t size = 0;

  static constexpr auto kFields = json::Fields(
      json::Field("role", &Artifact::role), json::Field("name", &Artifact::name),
      json::Field("version", &Artifact::version),
      json::Field("release", &Artifact::release).OmitEmpty(),
      json::Field("architecture", &Artifact::architecture), json::Field("path", &Artifact::path),
      json::Field("metadata_path", &Artifact::metadata_path).OmitEmpty(),
      json::Field("metadata_sha256", &Artifact::metadata_sha256).OmitEmpty(),
      json::Field("sha256", &Artifact::sha256), json::Field("size", &Artifact::size));
};

struct Manifest {
  int64_t format_version = 0;
  std::string component;
  std::string version;
  std::string created_at;
  std::vector<std::string> architectures;
  std::vector<Artifact> artifacts;

  static constexpr auto kFields = json::Fields(
      json::Field("format_version", &Manifest::format_version),
      json::Field("component", &Manifest::component), json::Field("version", &Manifest::version),
      json::Field("created_at", &Manifest::created_at).OmitEmpty(),
      json::Field("architectures", &Manifest::architectures),
      json::Field("artifacts", &Manifest::artifacts));
};

// The head of one archive. Nothing in it is to be trusted before VerifySignature.
struct Seed {
  std::string path;
  Manifest manifest;
  std::string manifest_bytes;
  std::optional<std::string> signature;

  bool Signed() const { return signature.has_value(); }
  Result<void> VerifySignature(std::span<const crypto::PublicKey> keys) const;

  // The first that fits. An empty version fits any.
  std::optional<Artifact> MainArtifact(std::string_view architecture) const;
  std::optional<Artifact> SubArtifact(std::string_view name, std::string_view version,
                                      std::string_view architecture) const;
};

struct ScanResult {
  std::vector<Seed> seeds;              // By component, and then newest first.
  std::map<std::string, Error> errors;  // By file name, for the archives that were skipped.
};

// Reads the head of every "*.tar" in `dir`. Here and below, what is missing is simply empty.
Result<ScanResult> Scan(const std::string& dir);
// The Ed25519 keys of "trusted.pub" in `dir`.
Result<std::vector<crypto::PublicKey>> LoadTrustedKeys(const std::string& dir);

// `destination` is replaced only by content that has the artifact's hash.
Result<void> ExtractArtifact(const Context& ctx, const std::string& archive_path,
                             const Artifact& artifact, const std::string& destination);
// The artifact's metadata, checked against its hash if the manifest names one.
Result<std::string> ReadMetadata(const std::string& archive_path, const Artifact& artifact);

// -1, 0 or 1. Dotted parts compare as numbers where both are, and otherwise as text. That is not
// transitive (2 < 10 < 1a < 2), so it must not be given to std::sort.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace tovak::seedarchive
