// Packages without the internet. They come from an update service in the operator's network, which
// knows this appliance by its registration certificate, and else from the seed archives.

#pragma once

#include <set>
#include <string>
#include <vector>

#include "backend/pkg/setup/airgap/seeds.h"
#include "backend/pkg/setup/packages/package_service.h"
#include "backend/pkg/setup/probe/probe.h"

namespace tovak::setup {

// The way to the update service. Either may be empty; a proxy takes the gateway's place.
struct AirgapRoute {
  std::string gateway_address;
  std::string proxy_url;
};

// Empty unless the stored mode is "airgapped".
AirgapRoute savedAirgapRoute(db::Database& db);

struct AirgappedStatus {
  std::string services_url;  // Empty without a tenant domain.
  bool update_service_up = false;
  std::vector<std::string> seed_components;  // "<component> <its newest version>"
  std::set<std::string> seed_component_set;
};

// Reads the route and the registration anew for every call; any thread may call any method.
class Airgap final : public AirgapSource {
 public:
  // Every client is built upon `base`.
  Airgap(db::Database& db, PackageCache& cache, std::string seed_dir, http::ClientOptions base = {})
      : db_(db), cache_(cache), seeds_(std::move(seed_dir), cache), base_(std::move(base)) {}

  SeedStore& seeds() { return seeds_; }

  // For requests to the host of `url`. Unlike the outbound client it keeps to the one route, which
  // need not be saved, and ignores the environment's proxy. A time-out of 0 is none.
  http::Client airgapHTTPClient(Duration timeout, const std::string& url,
                                const AirgapRoute& route) const;
  // Posts JSON over the saved route, with a time-out of 30 s.
  Result<http::Response> Post(const Context& ctx, const std::string& url,
                              const json::Value& body) const;

  Result<PackageMetadataResponse> getPackageMetadataAirgapped(
      const Context& ctx, const PackageMetadataRequest& request) override;
  std::optional<std::string> probeLocalUpdateService(const Context& ctx) override;
  Result<DownloadURLResponse> fetchDownloadURLFrom(const Context& ctx,
                                                   const std::string& service_url,
                                                   const PackageMetadataRequest& request) override;
  Result<DownloadURLResponse> fetchSubDownloadURLFrom(
      const Context& ctx, const std::string& service_url,
      const SubComponentDownloadRequest& request) override;

  // Over the saved route.
  AirgappedStatus GetAirgappedStatus(const Context& ctx);
  // Passes when packages can be had, from the update service or from seeds.
  Verdict TestAirgappedRoute(const Context& ctx, const AirgapRoute& route);

 private:
  http::ClientOptions transport(Duration timeout, const std::string& url,
                                const AirgapRoute& route) const;
  bool tenantAnswersVia(const Context& ctx, const std::string& tenant,
                        const AirgapRoute& route) const;
  std::optional<std::string> probeLocalUpdateServiceVia(const Context& ctx,
                                                        const AirgapRoute& route) const;
  Result<PackageMetadataResponse> fetchMetadataFrom(const Context& ctx,
                                                    const std::string& service_url,
                                                    const PackageMetadataRequest& request) const;
  AirgappedStatus getAirgappedStatusVia(const Context& ctx, const AirgapRoute& route);
  AirgappedStatus getAirgappedStatusSeedsOnly();
  void fillSeedStatus(AirgappedStatus& status);

  db::Database& db_;
  PackageCache& cache_;
  SeedStore seeds_;
  const http::ClientOptions base_;
};

}  // namespace tovak::setup
