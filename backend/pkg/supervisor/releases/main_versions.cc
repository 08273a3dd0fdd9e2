#include "backend/pkg/supervisor/releases/main_versions.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/supervisor/supervisor.h"

namespace tovak::supervisor {
namespace {

using enum EventSeverity;

void logAvailable(const MainComponentVersionInfo& version) {
  launcherlog::Info("[Supervisor] Set available version: docker_digest={}, semver={}, ready={}",
                    version.docker_digest, version.semver, version.ready);
}

}  // namespace

Result<void> MainComponentVersionInfo::Matches(const std::string& requested_digest) const {
  if (requested_digest == docker_digest) return {};
  return Fail("requested version {} does not match available version {}", requested_digest,
              docker_digest);
}

void MainVersions::SetCurrentVersion(MainComponentVersionInfo version) {
  launcherlog::Info("[Supervisor] Set current version: docker_digest={}, semver={}",
                    version.docker_digest, version.semver);
  records_.Lock()->current = std::move(version);
}

void MainVersions::SetAvailableVersion(std::optional<MainComponentVersionInfo> version) {
  if (version) {
    logAvailable(*version);
  } else {
    launcherlog::Info("[Supervisor] Cleared available version");
  }
  auto records = records_.Lock();
  records->available = std::move(version);
  records->triggered = false;
}

void MainVersions::ClearAvailableVersionAfterFailure(const std::string& failed_digest) {
  std::optional<MainComponentVersionInfo> kept;
  {
    auto records = records_.Lock();
    if (failed_digest.empty() || !records->available || records->IsAvailable(failed_digest)) {
      records->available.reset();
      records->triggered = false;
    } else {
      kept = records->available;
    }
  }
  if (kept) {
    launcherlog::Info(
        "[Supervisor] Kept available version {}, which the failed upgrade to {} did "
        "not concern",
        kept->docker_digest, failed_digest);
  } else {
    launcherlog::Info("[Supervisor] Cleared available version");
  }
}

Result<MainComponentVersionInfo> MainVersions::readyVersion(const std::string& digest) const {
  auto available = GetAvailableVersion();
  if (!available) return Fail("no version available for upgrade");
  TRY(available->Matches(digest));
  if (!available->ready) return Fail("version {} is not ready (still downloading)", digest);
  return *available;
}

Result<void> MainVersions::ValidateUpgradeRequest(const std::string& digest) const {
  TRY(readyVersion(digest));
  return {};
}

Result<void> MainVersions::RequestUpgrade(const std::string& digest) {
  MainComponentVersionInfo version = TRY(readyVersion(digest));
  launcherlog::Info("[Supervisor] Requesting upgrade to {}", digest);
  supervisor_.EmitEvent(
      name(),
      {.type = EventType::kUpgradeRequested, .docker_digest = digest, .semver = version.semver});
  return {};
}

void MainVersions::HandleNewMainComponentVersion(const PackageMetadata& build) {
  const std::string& digest = build.docker_digest;
  const MainComponentVersionInfo discovered{
      .docker_digest = digest, .semver = build.version, .sha256 = build.sha256};
  const bool upgrading = supervisor_.GetComponentState(name()) == State::kUpgrading;
  bool known = false;
  bool trigger_lost = false;
  {
    auto records = records_.Lock();
    if (records->current && records->current->docker_digest == digest) return;
    known = records->IsAvailable(digest);
    if (known && upgrading) return;
    trigger_lost = std::exchange(records->triggered, false) && known;
    if (!known) records->available = discovered;
  }
  if (trigger_lost) applyPolicy(build);
  if (known) return;

  launcherlog::Info("[Supervisor] New main component version discovered: {} (docker_digest: {})",
                    build.version, digest);
  logAvailable(discovered);
  supervisor_.events().BroadcastVersionAvailable({name(), digest, build.version, /*ready=*/false});
  report(kInfo, fmt::format("New version available: {}", build.version),
         fmt::format("Docker digest: {}", digest));
  supervisor_.Go([this, build](const Context& ctx) { downloadMainComponentAPK(ctx, build); });
}

void MainVersions::downloadMainComponentAPK(const Context& ctx, const PackageMetadata& build) {
  const std::string& digest = build.docker_digest;
  if (!pacer_.AllowDownloadAttempt(name())) return clearAvailableVersionIfNotReady(digest);

  launcherlog::Info("[Supervisor] Starting background download for {} v{}", name(), build.version);
  report(kInfo, fmt::format("Downloading version {}", build.version),
         fmt::format("Docker digest: {}", digest));
  auto version = fetch(ctx, build);
  if (version || supervisor_.events().GetDownloadProgress(name()))
    supervisor_.events().ClearDownloadProgress(name());
  if (!version) {
    if (!ctx.Done()) pacer_.RecordDownloadFailure(name(), build.version);
    return clearAvailableVersionIfNotReady(digest);
  }

  pacer_.RecordDownloadSuccess(name(), build.version);
  if (!markReady(*version)) return;
  launcherlog::Info("[Supervisor] Available version ready: {} v{} (APK: {})", name(), build.version,
                    version->apk_path);
  supervisor_.events().BroadcastVersionAvailable({name(), digest, build.version, /*ready=*/true});
  report(kInfo, fmt::format("Version {} ready for upgrade", build.version),
         fmt::format("SHA256: {}, Docker digest: {}", ShortHash(version->sha256), digest));
  applyPolicy(build);
}

// Reports its own failures.
std::optional<MainComponentVersionInfo> MainVersions::fetch(const Context& ctx,
                                                            const PackageMetadata& build) {
  Installer& installer = supervisor_.installer();
  auto source = installer.PackageService().MainDownloadURL(ctx, build.component, /*token=*/{},
                                                           build.docker_digest);
  Build candidate{name(), build.version, source ? source->sha256 : ""};
  if (auto usable = source ? candidate.Check() : Fail(source.error()); !usable) {
    if (ctx.Done()) return std::nullopt;
    launcherlog::Error("[Supervisor] Failed to get download URL: {}", usable.error());
    report(kError, "Download failed", usable.error().message());
    return std::nullopt;
  }
  if (!build.sha256.empty() && source->sha256 != build.sha256) {
    launcherlog::Error(
        "[Supervisor] Download URL resolves a different build than staged metadata (sha256 {} != "
        "{}); aborting",
        source->sha256, build.sha256);
    report(kError, "Download failed", "package service resolved a different build than requested");
    return std::nullopt;
  }
  launcherlog::Info("[Supervisor] Got download URL for {} v{} (size: {} bytes, expires: {})",
                    name(), build.version, source->size, source->expires_at);

  pruneCandidates(build, candidate.sha256);
  auto package = installer.Fetch(ctx, candidate, *source);
  if (!package) {
    if (!ctx.Done()) reportFetchFailure(package.error());
    return std::nullopt;
  }
  launcherlog::Info("[Supervisor] Checksum verified for {} v{}: {}", name(), build.version,
                    ShortHash(candidate.sha256));
  return MainComponentVersionInfo{build.docker_digest, build.version, candidate.sha256,
                                  /*ready=*/true, *package};
}

void MainVersions::reportFetchFailure(const Error& error) {
  switch (*error.Detail<FetchStage>()) {
    case FetchStage::kCacheDir:
      launcherlog::Error("[Supervisor] Failed to create cache directory: {}", error);
      return report(kError, "Download failed", error.message());
    case FetchStage::kSpace:  // The status shows the shortfall.
      return launcherlog::Error("[Supervisor] Aborting download, disk space check failed: {}",
                                error);
    case FetchStage::kDownload:
      launcherlog::Error("[Supervisor] Download failed: {}", error);
      return report(kError, "Download failed", error.message());
    case FetchStage::kHash:
      launcherlog::Error("[Supervisor] Failed to compute hash: {}", error);
      return report(kError, "Download verification failed", error.message());
    case FetchStage::kChecksum:
      launcherlog::Error("[Supervisor] Checksum mismatch: {}", error);
      return report(kError, "Download verification failed", "Checksum mismatch");
  }
}

// Neither an upgrade nor a newer candidate may lose its package to this one.
void MainVersions::pruneCandidates(const PackageMetadata& build, const std::string& sha256) {
  if (supervisor_.GetComponentState(name()) == State::kUpgrading) {
    launcherlog::Info("[VersionGC] {}: upgrade in progress, skipping candidate prune", name());
    return;
  }
  if (!records_.Lock()->IsAvailable(build.docker_digest)) return;
  supervisor_.installer().gc().PruneSupersededCandidateAPKs(name(), sha256);
}

// False when another build has become the available one meanwhile.
bool MainVersions::markReady(const MainComponentVersionInfo& version) {
  auto records = records_.Lock();
  if (!records->IsAvailable(version.docker_digest)) return false;
  records->available = version;
  return true;
}

void MainVersions::clearAvailableVersionIfNotReady(const std::string& digest) {
  {
    auto records = records_.Lock();
    if (!records->IsAvailable(digest) || records->available->ready) return;
    records->available.reset();
  }
  launcherlog::Info("[Supervisor] Cleared unready available version {} after failed download",
                    digest);
  supervisor_.events().BroadcastVersionAvailable({.component_name = name()});
}

void MainVersions::applyPolicy(const PackageMetadata& build) {
  std::string policy = supervisor_.GetMainUpgradePolicy();
  if (policy != "immediate" && policy != "automatic") {
    launcherlog::Info(
        "[Supervisor] Version {} downloaded for {} (policy: {}) — waiting for component-initiated "
        "upgrade",
        build.version, name(), policy);
    return;
  }
  supervisor_.GetMaintenanceService().UpgradeWhenAllowed(
      {name(), build.version, build.sha256},
      [this, digest = build.docker_digest] { triggerUpgrade(digest); });
}

// May run days after the download, when the build is no longer the available one.
void MainVersions::triggerUpgrade(const std::string& digest) {
  auto version = readyVersion(digest);
  if (!version) {
    launcherlog::Warn("[Supervisor] Not triggering upgrade for {}: {}", name(), version.error());
    return;
  }
  launcherlog::Info("[Supervisor] Auto-triggering upgrade for {} (policy: {})", name(),
                    supervisor_.GetMainUpgradePolicy());
  if (auto records = records_.Lock(); records->IsAvailable(digest)) records->triggered = true;
  supervisor_.EmitEvent(name(), {.type = EventType::kNewVersionInstalled,
                                 .docker_digest = digest,
                                 .semver = version->semver,
                                 .sha256 = version->sha256});
}

void MainVersions::report(EventSeverity severity, std::string message, std::string details) {
  supervisor_.events().EmitSemanticEvent(severity, name(), std::move(message), std::move(details));
}

std::string MainVersions::name() const { return supervisor_.GetMainComponentName(); }

}  // namespace tovak::supervisor
