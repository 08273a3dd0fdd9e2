// Asks the package service which builds exist and where to fetch them.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/http/client.h"
#include "base/json/json.h"

namespace tovak::packageclient {

inline constexpr std::string_view kArchitecture = "x86_64";
inline constexpr Duration kRequestTimeout = 30s;

struct MainMetadataResponse {
  std::string component;
  std::string version;
  int64_t release = 0;
  std::string architecture;
  std::string channel;
  std::string sha256;
  int64_t size_compressed = 0;
  int64_t size_installed = 0;
  std::string download_url;
  std::string docker_digest;
  std::string built_at;
  std::string build_id;
  std::string compression;

  static constexpr auto kFields =
      json::Fields(json::Field("component", &MainMetadataResponse::component),
                   json::Field("version", &MainMetadataResponse::version),
                   json::Field("release", &MainMetadataResponse::release),
                   json::Field("architecture", &MainMetadataResponse::architecture),
                   json::Field("channel", &MainMetadataResponse::channel),
                   json::Field("sha256", &MainMetadataResponse::sha256),
                   json::Field("size_compressed", &MainMetadataResponse::size_compressed),
                   json::Field("size_installed", &MainMetadataResponse::size_installed),
                   json::Field("download_url", &MainMetadataResponse::download_url),
                   json::Field("docker_digest", &MainMetadataResponse::docker_digest).OmitEmpty(),
                   json::Field("built_at", &MainMetadataResponse::built_at).OmitEmpty(),
                   json::Field("build_id", &MainMetadataResponse::build_id).OmitEmpty(),
                   json::Field("compression", &MainMetadataResponse::compression).OmitEmpty());
};

struct DownloadURLResponse {
  std::string download_url;
  std::string expires_at;
  std::string sha256;
  int64_t size = 0;
  std::string build_id;
  std::string compression;

  static constexpr auto kFields =
      json::Fields(json::Field("download_url", &DownloadURLResponse::download_url),
                   json::Field("expires_at", &DownloadURLResponse::expires_at),
                   json::Field("sha256", &DownloadURLResponse::sha256),
                   json::Field("size", &DownloadURLResponse::size),
                   json::Field("build_id", &DownloadURLResponse::build_id).OmitEmpty(),
                   json::Field("compression", &DownloadURLResponse::compression).OmitEmpty());
};

// The Detail of the error that any status but 200 gives.
struct Refusal {
  int status = 0;
};

// Safe for any thread, and cheap to copy. Replies are not checked: test a version or a hash with
// os::IsSafeName before it becomes part of a path.
class Client {
 public:
  explicit Client(std::string_view base_url,
                  http::Client http = http::Client({.timeout = kRequestTimeout}));

  // Of a main component, "launcher", "appliance-core" or "os-image": the newest build, or the one
  // with `docker_digest`. APPLIANCE_DEV_BRANCH picks a branch for the last two, and
  // LAUNCHER_DEV_BRANCH for the others. `token` is a bare bearer token, or empty.
  Result<MainMetadataResponse> MainMetadata(const Context& ctx, const std::string& name,
                                            std::string_view token = {},
                                            const std::string& docker_digest = {}) const;
  Result<DownloadURLResponse> MainDownloadURL(const Context& ctx, const std::string& name,
                                              std::string_view token = {},
                                              const std::string& docker_digest = {}) const;

  // The newest build of one version of a sub-component. `authorization` is the header's whole
  // value, or empty.
  Result<DownloadURLResponse> SubDownloadURL(const Context& ctx, const std::string& name,
                                             const std::string& version,
                                             const std::string& authorization = {}) const;

 private:
  template <typename Reply, typename Request>
  Result<Reply> post(const Context& ctx, std::string_view route, const Request& body,
                     const std::string& authorization) const;

  std::string base_url_;
  http::Client http_;
};

}  // namespace tovak::packageclient
