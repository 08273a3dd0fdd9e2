// Brings a package into the cache, in constant memory.

#pragma once

#include <functional>
#include <string>

#include "backend/pkg/setup/packages/package_service.h"

namespace tovak::setup {

struct DownloadProgress {
  int64_t bytes_downloaded = 0;
  int64_t total_bytes = 0;
  double percentage = 0;
  double speed_bps = 0;
  bool complete = false;
  std::string file_path;
  std::string error;
  std::string docker_digest;
  std::string version;
  std::string sha256;

  static constexpr auto kFields =
      json::Fields(json::Field("bytes_downloaded", &DownloadProgress::bytes_downloaded),
                   json::Field("total_bytes", &DownloadProgress::total_bytes),
                   json::Field("percentage", &DownloadProgress::percentage),
                   json::Field("speed_bps", &DownloadProgress::speed_bps),
                   json::Field("complete", &DownloadProgress::complete),
                   json::Field("file_path", &DownloadProgress::file_path).OmitEmpty(),
                   json::Field("error", &DownloadProgress::error).OmitEmpty(),
                   json::Field("docker_digest", &DownloadProgress::docker_digest).OmitEmpty(),
                   json::Field("version", &DownloadProgress::version).OmitEmpty(),
                   json::Field("sha256", &DownloadProgress::sha256).OmitEmpty());
};

struct DownloadResult {
  bool success = false;
  std::string component;
  std::string version;
  std::string architecture;
  std::string local_path;
  std::string sha256;
  int64_t size = 0;
  std::string message;
  std::string docker_digest;
};

// Runs on the downloading thread, so a slow listener slows the transfer.
using DownloadListener = std::function<void(const DownloadProgress&)>;

// Reports at most ten times a second, and ends with exactly one record that is complete or has an
// error. A file reaches its name only once its digest is right, and a failure leaves none behind.
// A second download of the same package waits for the first, and then finds it cached.
DownloadResult DownloadPackageWithProgress(const Context& ctx, const PackageService& packages,
                                           const std::string& component, const std::string& arch,
                                           const std::string& version,
                                           const DownloadListener& report,
                                           Clock& clock = SystemClock());

// Saves the latest release without checking its digest. Never install what it fetched.
Result<DownloadResult> DownloadPackage(const Context& ctx, const PackageService& packages,
                                       const std::string& component, const std::string& arch);

}  // namespace tovak::setup
