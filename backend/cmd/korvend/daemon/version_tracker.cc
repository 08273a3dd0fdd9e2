#include "backend/cmd/korvend/daemon/version_tracker.h"

#include "backend/cmd/korvend/daemon/settings.h"
#include "backend/pkg/launcherlog/launcherlog.h"

namespace tovak::daemon {

void VersionTracker::initializeVersionInfo(const Context& ctx) {
  const std::string version = installedVersion();
  std::string digest = db_.GetMainComponentDockerDigest(component_).value_or("");
  if (digest.empty()) {
    launcherlog::Info(
        "[Daemon] docker_digest not found in database, fetching from package service...");
    digest = fetchAndPersistDockerDigest(ctx);
  }
  supervisor_.versions().SetCurrentVersion(
      {.docker_digest = digest, .semver = version, .ready = true});
  launcherlog::Info("[Daemon] Initialized version info: semver={}, docker_digest={}", version,
                    digest);
}

std::string VersionTracker::installedVersion() const {
  if (auto recorded = db_.GetMainComponentVersion(component_); recorded && !recorded->empty()) {
    return *recorded;
  }
  const auto config = db_.GetInstalledConfig().value_or(std::nullopt);
  return config && !config->version.empty() ? config->version : "unknown";
}

std::string VersionTracker::fetchAndPersistDockerDigest(const Context& ctx) {
  const auto newest = NewPackageClient(db_).MainMetadata(ctx, component_);
  if (!newest) {
    launcherlog::Error("[Daemon] Failed to fetch metadata from package service: {}",
                       newest.error());
    return {};
  }
  const std::string& digest = newest->docker_digest;
  if (digest.empty()) {
    launcherlog::Warn("[Daemon] Package service returned empty docker_digest");
    return {};
  }
  // Taking a newer build's digest for the running one's would hide that upgrade for good.
  const std::string installed = db_.GetMainComponentHash(component_).value_or("");
  if (!installed.empty() && installed != newest->sha256) {
    launcherlog::Info(
        "[Daemon] The installed {} is not the newest build; its docker_digest stays unknown",
        component_);
    return {};
  }
  launcherlog::Info("[Daemon] Fetched docker_digest from package service: {}", digest);
  if (auto stored = db_.SetMainComponentDockerDigest(component_, digest)) {
    launcherlog::Info("[Daemon] Persisted docker_digest to database");
  } else {
    launcherlog::Warn("[Daemon] Failed to persist docker_digest to database: {}", stored.error());
  }
  return digest;
}

void VersionTracker::startSubComponentVersionPolling(const Context& ctx) {
  const Duration interval = PollInterval();
  launcherlog::Info("[Daemon] Starting sub-component version polling (interval: {})", interval);
  supervisor_.StartSubComponentVersionPolling(ctx, interval);
}

void VersionTracker::startMainComponentVersionPolling(const Context& ctx) {
  const Duration interval = PollInterval();
  launcherlog::Info("[Daemon] Starting main component version polling for {} (interval: {})",
                    component_, interval);
  auto current_digest = [this] {
    const auto current = supervisor_.versions().GetCurrentVersion();
    return current ? current->docker_digest : "";
  };
  auto on_new = [this](const Context&, const auto& build) { handleMainComponentNewVersion(build); };
  auto installed_hash = [this] { return db_.GetMainComponentHash(component_).value_or(""); };
  poller_.emplace(NewPackageClient(db_), supervisor_.clock());
  poller_->StartPolling(ctx, component_, current_digest, on_new, interval, installed_hash);
}

void VersionTracker::handleMainComponentNewVersion(const supervisor::PackageMetadata& build) {
  if (supervisor_.GetComponentState(component_) == supervisor::State::kUpgrading) {
    return launcherlog::Info(
        "[Daemon] Upgrade already in progress for {}; deferring newly discovered version to next "
        "poll",
        component_);
  }
  launcherlog::Debug("[Daemon] New main component version discovered: {} (docker_digest: {})",
                     build.version, build.docker_digest);
  supervisor_.versions().HandleNewMainComponentVersion(build);
}

void VersionTracker::FetchMainComponentVersionByDigest(const Context& ctx,
                                                       const std::string& digest) {
  const auto available = supervisor_.versions().GetAvailableVersion();
  if (digest.empty() || (available && available->docker_digest == digest)) return;
  if (digest_fetch_in_flight_.exchange(true)) return;
  Defer release([this] { digest_fetch_in_flight_ = false; });

  launcherlog::Info("[Daemon] Fetching cluster-required build by digest for {}: {}", component_,
                    digest);
  const auto build = NewPackageClient(db_).MainMetadata(ctx, component_, /*token=*/{}, digest);
  if (!build) {
    return launcherlog::Error("[Daemon] On-demand digest fetch failed for {} ({}): {}", component_,
                              digest, build.error());
  }
  handleMainComponentNewVersion(*build);
}

}  // namespace tovak::daemon
