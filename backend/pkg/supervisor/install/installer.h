#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "backend/pkg/packageclient/client.h"
#include "backend/pkg/supervisor/events/events.h"
#include "backend/pkg/supervisor/install/layout.h"
#include "backend/pkg/supervisor/install/version_gc.h"

namespace tovak::supervisor {

// The Detail that tells which stage of Installer::Fetch failed.
enum class FetchStage { kCacheDir, kSpace, kDownload, kHash, kChecksum };

// Brings a package from the package service or the cache into a version directory, points the
// component's link at it and records it. An attempt goes on from wherever an earlier one stopped,
// and none is retried here. Safe for any thread.
class Installer {
 public:
  struct Hooks {
    std::function<http::Client(Duration timeout)> http_client;  // A time-out of 0 is none.
    std::function<std::string()> main_component;
    std::function<void(const std::string& component, std::string activity)> set_activity;
    VersionGC::KnownComponentNames known_components;
  };

  Installer(Layout layout, std::string package_service_url, db::Database& db, Events& events,
            Hooks hooks, Clock& clock = SystemClock());

  const Layout& layout() const { return layout_; }
  const VersionGC& gc() const { return gc_; }
  packageclient::Client PackageService() const;

  // The newest build, or in mock mode the cached version "latest".
  Result<void> InstallMainComponent(const Context& ctx, const std::string& name);
  // From the cache when air-gapped or in mock mode, and otherwise from the package service.
  Result<void> InstallSubComponent(const Context& ctx, const std::string& name,
                                   const std::string& version);
  Result<void> InstallFromPackageService(const Context& ctx, const std::string& name,
                                         const std::string& version);

  // Before a start. The version that the link leads to then outlasts however many releases are
  // installed while that process waits for its maintenance window.
  void KeepCurrentVersion(const std::string& name);

  // The steps, for an upgrade, which takes them at its own pace. `build` must have passed Check.

  // Returns the path of the verified package in the cache.
  Result<std::string> Fetch(const Context& ctx, const Build& build,
                            const packageclient::DownloadURLResponse& source);
  // Records or clears the component's disk shortfall.
  Result<void> EnsureExtractSpace(const std::string& name, const std::string& package);
  // What a failure leaves behind has no marker, and so counts for nothing.
  Result<void> ExtractAPK(const Context& ctx, const std::string& name, const std::string& package,
                          const std::string& dir);
  Result<void> RecordProcessInstalled(const Build& build);
  Result<void> CacheComponentSchema(const Build& build, const std::string& package);
  Result<void> UpdateMainComponentDockerDigest(const std::string& name, const std::string& digest);

  // What is recorded. The two texts are empty when nothing is.
  Result<std::string> GetInstallPath(const std::string& name) const;
  std::string GetInstalledVersion(const std::string& name) const;
  std::string GetInstalledHash(const std::string& name) const;
  // Recorded as installed, and still there.
  bool IsSubComponentInstalled(const std::string& name) const;
  // Until the recorded status says how an installation ended.
  Result<void> WaitForInstallationComplete(const Context& ctx, const std::string& name) const;

 private:
  bool isAirgapped() const;
  Result<void> installMainFromPackageService(const Context& ctx, const std::string& name);
  Result<void> installFromLocalCache(const Context& ctx, const std::string& name,
                                     const std::string& version);
  Result<void> installFrom(const Context& ctx, const Build& build,
                           const packageclient::DownloadURLResponse& source);
  Result<void> unpack(const Context& ctx, const Build& build, const std::string& package,
                      const std::function<void()>& on_extract);
  Result<void> activate(const Build& build);
  Result<void> ensureDownloadSpace(const std::string& name, int64_t size,
                                   const std::string& package);
  Result<void> ensureSpace(const std::string& name, const std::string& dir, uint64_t bytes);
  Result<void> downloadFileWithProgress(const Context& ctx, const Build& build,
                                        const std::string& url, const std::string& package,
                                        int64_t size);
  Result<std::string> column(std::string_view name, const std::string& component) const;
  [[nodiscard]] std::unique_lock<std::mutex> takeTurn(const std::string& component);

  const Layout layout_;
  const std::string package_service_url_;
  db::Database& db_;
  Events& events_;
  const Hooks hooks_;
  Clock& clock_;
  const VersionGC gc_;
  // Two tasks that fetch or unpack the same component would write the same files.
  Guarded<std::map<std::string, std::mutex>> turns_;
  Guarded<std::map<std::string, std::string>> running_dirs_;
};

}  // namespace tovak::supervisor
