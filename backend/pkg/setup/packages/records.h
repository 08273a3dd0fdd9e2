// What is exchanged with the package service, and with the local update service that takes its
// place inside an air gap.

#pragma once

#include <optional>
#include <string>

#include "base/json/json.h"

namespace tovak::setup {

// Plain records whose `kFields` tables tie each member to its JSON name. PackageService writes the
// request types with json::ToValue and reads the response types from the reply body, so a renamed
// member is harmless while a renamed field changes what goes over the wire. Fields marked
// OmitEmpty are left out when they have no value, which is how a request for the latest release
// goes without a version.
inline constexpr char kDefaultArch[] = "x86_64";

// Sent only when LAUNCHER_DEV_BRANCH names a branch; otherwise PackageMetadataRequest leaves
// `build` unset and the field is omitted.
struct BuildRequest {
  std::string branch;

  static constexpr auto kFields = json::Fields(json::Field("branch", &BuildRequest::branch));
};

// Serves both the metadata and the main download URL request. The caller supplies component, arch
// and version; the rest is added by PackageService before sending.
struct PackageMetadataRequest {
  std::string component;
  std::string arch;
  std::string version;  // Empty asks for the latest release.
  std::optional<BuildRequest> build;
  // The build a cluster requires, set by applyProvisionedPin. Empty means no pin, and the field is
  // then not sent.
  std::string docker_digest;

  static constexpr auto kFields = json::Fields(
      json::Field("component", &PackageMetadataRequest::component),
      json::Field("arch", &PackageMetadataRequest::arch),
      json::Field("version", &PackageMetadataRequest::version).OmitEmpty(),
      json::Field("build", &PackageMetadataRequest::build).OmitEmpty(),
      json::Field("docker_digest", &PackageMetadataRequest::docker_digest).OmitEmpty());
};

// Component, version, architecture and sha256 together are the identity under which the cache is
// searched. Metadata made up for development leaves the sizes at 0 and `download_url` empty.
struct PackageMetadataResponse {
  std::string component;
  std::string version;
  int64_t release = 0;
  std::string architecture;
  std::string channel;
  std::string sha256;
  int64_t size_compressed = 0;
  int64_t size_installed = 0;
  std::string download_url;
  bool cached = false;  // This and `cache_path` are set here, never by the service.
  // Empty whenever the cache had no file for this identity.
  std::string cache_path;
  std::string docker_digest;

  static constexpr auto kFields = json::Fields(
      json::Field("component", &PackageMetadataResponse::component),
      json::Field("version", &PackageMetadataResponse::version),
      json::Field("release", &PackageMetadataResponse::release),
      json::Field("architecture", &PackageMetadataResponse::architecture),
      json::Field("channel", &PackageMetadataResponse::channel),
      json::Field("sha256", &PackageMetadataResponse::sha256),
      json::Field("size_compressed", &PackageMetadataResponse::size_compressed),
      json::Field("size_installed", &PackageMetadataResponse::size_installed),
      json::Field("download_url", &PackageMetadataResponse::download_url),
      json::Field("cached", &PackageMetadataResponse::cached),
      json::Field("cache_path", &PackageMetadataResponse::cache_path).OmitEmpty(),
      json::Field("docker_digest", &PackageMetadataResponse::docker_digest).OmitEmpty());
};

// PackageService fills this by position, so the order name, version, arch must be kept. Unlike the
// main request, no field is omitted: an empty version is sent as an empty string.
struct SubComponentDownloadRequest {
  std::string name;
  std::string version;
  std::string arch;

  static constexpr auto kFields =
      json::Fields(json::Field("name", &SubComponentDownloadRequest::name),
                   json::Field("version", &SubComponentDownloadRequest::version),
                   json::Field("arch", &SubComponentDownloadRequest::arch));
};

// The answer for main packages and sub-components alike, whether from the cloud or from the local
// update service.
struct DownloadURLResponse {
  std::string download_url;  // Signed; it is fetched without a credential.
  // Kept as the text that was received; PackageService only logs it and does not check whether the
  // time has passed.
  std::string expires_at;
  std::string sha256;
  int64_t size = 0;

  static constexpr auto kFields =
      json::Fields(json::Field("download_url", &DownloadURLResponse::download_url),
                   json::Field("expires_at", &DownloadURLResponse::expires_at),
                   json::Field("sha256", &DownloadURLResponse::sha256),
                   json::Field("size", &DownloadURLResponse::size));
};

}  // namespace tovak::setup
