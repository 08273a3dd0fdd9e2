// Asks the cloud's package service, or what stands in for it, which packages there are and where.

#pragma once

#include <functional>
#include <optional>
#include <string>

#include "backend/pkg/db/db.h"
#include "backend/pkg/setup/packages/cache.h"
#include "backend/pkg/setup/packages/records.h"
#include "base/http/client.h"

namespace tovak::setup {

inline constexpr char kMetadataPath[] = "/v1/package/main/metadata";
inline constexpr char kMainDownloadURLPath[] = "/v1/package/main/download-url";
inline constexpr char kSubDownloadURLPath[] = "/v1/package/sub/download-url";

// Enough of a refusal's body to say what is wrong.
std::string ReadErrorBody(http::Response& response);

// Takes the package service's place when the outbound mode is "airgapped".
class AirgapSource {
 public:
  virtual ~AirgapSource() = default;

  virtual Result<PackageMetadataResponse> getPackageMetadataAirgapped(
      const Context& ctx, const PackageMetadataRequest& request) = 0;
  // The URL of the local update service, if it answers.
  virtual std::optional<std::string> probeLocalUpdateService(const Context& ctx) = 0;
  virtual Result<DownloadURLResponse> fetchDownloadURLFrom(
      const Context& ctx, const std::string& service_url,
      const PackageMetadataRequest& request) = 0;
  virtual Result<DownloadURLResponse> fetchSubDownloadURLFrom(
      const Context& ctx, const std::string& service_url,
      const SubComponentDownloadRequest& request) = 0;
};

// Keeps no state and retries nothing; any thread may call it. An empty version is the latest.
class PackageService {
 public:
  struct Dependencies {
    db::Database& db;
    PackageCache& cache;
    http::Client client;  // Its time-out has to cover a whole download.
    std::function<std::string()> base_domain;
    std::function<std::string()> authorization;  // The header's whole value; empty sends none.
    AirgapSource* airgap = nullptr;              // Without one, nothing is found in an air gap.
  };

  explicit PackageService(Dependencies dependencies) : deps_(std::move(dependencies)) {}

  Result<PackageMetadataResponse> GetPackageMetadata(const Context& ctx,
                                                     const std::string& component,
                                                     const std::string& arch,
                                                     const std::string& version) const;
  Result<DownloadURLResponse> GetDownloadURL(const Context& ctx, const std::string& component,
                                             const std::string& arch,
                                             const std::string& version) const;
  Result<DownloadURLResponse> GetSubComponentDownloadURL(const Context& ctx,
                                                         const std::string& name,
                                                         const std::string& version,
                                                         const std::string& arch) const;

  PackageCache& cache() const { return deps_.cache; }
  const http::Client& client() const { return deps_.client; }

 private:
  void addBuildChoice(PackageMetadataRequest& request, std::string_view log_area) const;
  std::optional<std::string> localUpdateService(const Context& ctx) const;
  Result<std::string> post(const Context& ctx, std::string_view path,
                           const json::Value& body) const;

  const Dependencies deps_;
};

// A cluster may require one build of its members. Says whether the request was pinned to it.
bool applyProvisionedPin(db::Database& db, PackageMetadataRequest& request);

}  // namespace tovak::setup
