#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "backend/pkg/supervisor/polling/polling.h"
#include "backend/pkg/supervisor/supervisor.h"

namespace tovak::daemon {

// Tells the supervisor which build of the main component runs, and which the package service has.
class VersionTracker {
 public:
  VersionTracker(db::Database& db, supervisor::Supervisor& supervisor, std::string component)
      : db_(db), supervisor_(supervisor), component_(std::move(component)) {}

  // Asks the package service if the store lacks the digest.
  void initializeVersionInfo(const Context& ctx);

  // Once each. They poll until the context is done.
  void startSubComponentVersionPolling(const Context& ctx);
  void startMainComponentVersionPolling(const Context& ctx);
  // Ends the polling of the main component's builds.
  void Stop() { poller_.reset(); }

  // For a build that the main component asks for, as when its cluster runs it. Any thread may call
  // it; while one fetch is under way, other calls do nothing.
  void FetchMainComponentVersionByDigest(const Context& ctx, const std::string& digest);

 private:
  std::string installedVersion() const;
  std::string fetchAndPersistDockerDigest(const Context& ctx);
  void handleMainComponentNewVersion(const supervisor::PackageMetadata& build);

  db::Database& db_;
  supervisor::Supervisor& supervisor_;
  const std::string component_;
  std::atomic<bool> digest_fetch_in_flight_ = false;
  std::optional<supervisor::MainComponentVersionService> poller_;
};

// Of every poll of the package service.
inline Duration PollInterval() { return supervisor::VersionPollInterval(5min); }

}  // namespace tovak::daemon
