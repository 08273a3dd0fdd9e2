#include "backend/pkg/supervisor/polling/polling.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/os/env.h"
#include "base/sync/timer.h"
#include "base/text/text.h"

namespace tovak::supervisor {
namespace {

// Lets the daemon settle before the first request.
constexpr Duration kFirstPollDelay = 10s;

}  // namespace

bool PollSoonAndThenEvery(const Context& ctx, Clock& clock, Duration interval,
                          const std::function<void()>& poll) {
  Ticker tick(clock, interval);
  if (!ctx.Sleep(kFirstPollDelay, clock)) return false;
  do {
    poll();
  } while (tick.Wait(ctx));
  return true;
}

Duration VersionPollInterval(Duration fallback) {
  std::string setting = os::Getenv("LAUNCHER_VERSION_POLL_INTERVAL");
  if (setting.empty()) return fallback;
  if (auto interval = ParseDuration(setting); interval && *interval > 0s) return *interval;
  launcherlog::Warn("[VersionService] Invalid LAUNCHER_VERSION_POLL_INTERVAL {}, using default {}",
                    text::Quote(setting), fallback);
  return fallback;
}

std::string ShortHash(std::string_view hash) { return std::string(hash.substr(0, 16)); }

Result<PackageMetadata> MainComponentVersionService::GetMetadata(
    const Context& ctx, const std::string& component, const std::string& docker_digest) const {
  return client_.MainMetadata(ctx, component, /*token=*/{}, docker_digest);
}

void MainComponentVersionService::StartPolling(const Context& ctx, std::string component,
                                               TextProvider current_digest, OnNewBuild on_new,
                                               Duration interval, TextProvider installed_hash) {
  tasks_.Go(ctx, [=, this](const Context& ctx) {
    launcherlog::Info("[MainVersionService] Starting polling for {} (interval: {})", component,
                      interval);
    if (PollSoonAndThenEvery(ctx, clock_, interval, [&] {
          poll(ctx, component, current_digest, installed_hash, on_new);
        })) {
      launcherlog::Info("[MainVersionService] Polling stopped for {}", component);
    }
  });
}

void MainComponentVersionService::poll(const Context& ctx, const std::string& component,
                                       const TextProvider& current_digest,
                                       const TextProvider& installed_hash,
                                       const OnNewBuild& on_new) {
  auto newest = GetMetadata(ctx, component);
  if (!newest) {
    launcherlog::Error("[MainVersionService] Failed to poll for {} version: {}", component,
                       newest.error());
    return;
  }
  if (newest->docker_digest.empty()) {
    launcherlog::Warn("[MainVersionService] Package metadata for {} missing docker_digest",
                      component);
    return;
  }
  std::string current = current_digest();
  const bool by_hash = current.empty() && installed_hash;
  if (by_hash) current = installed_hash();
  if (current.empty()) {
    launcherlog::Warn("[MainVersionService] No current digest for {}, skipping comparison",
                      component);
    return;
  }

  if ((by_hash ? newest->sha256 : newest->docker_digest) == current) {
    launcherlog::Debug("[MainVersionService] {} v{} is up to date (digest: {})", component,
                       newest->version, ShortHash(current));
    if (!last_notified_digest_.empty() && last_notified_digest_ != current) {
      launcherlog::Info("[MainVersionService] {} is now running the latest version", component);
      last_notified_digest_.clear();
    }
    return;
  }
  if (std::exchange(last_notified_digest_, newest->docker_digest) != newest->docker_digest) {
    launcherlog::Info("[MainVersionService] New version detected for {}: {} (digest: {} -> {})",
                      component, newest->version, ShortHash(current),
                      ShortHash(newest->docker_digest));
  }
  on_new(ctx, *newest);
}

void LauncherVersionService::StartPolling(const Context& ctx, TextProvider current_hash,
                                          OnNewBuild on_new, Duration interval) {
  tasks_.Go(ctx, [=, this](const Context& ctx) {
    launcherlog::Info("[LauncherVersionService] Starting self-version polling (interval: {})",
                      interval);
    if (PollSoonAndThenEvery(ctx, clock_, interval, [&] { poll(ctx, current_hash, on_new); })) {
      launcherlog::Info("[LauncherVersionService] Polling stopped");
    }
  });
}

void LauncherVersionService::poll(const Context& ctx, const TextProvider& current_hash,
                                  const OnNewBuild& on_new) {
  auto newest = client_.MainMetadata(ctx, "launcher");
  if (!newest) {
    launcherlog::Error("[LauncherVersionService] Failed to poll: {}", newest.error());
    return;
  }
  if (newest->sha256.empty()) {
    launcherlog::Warn("[LauncherVersionService] Package metadata missing SHA256");
    return;
  }
  std::string current = current_hash();
  if (current.empty()) {
    launcherlog::Warn("[LauncherVersionService] No current hash available, skipping comparison");
    return;
  }

  if (newest->sha256 == current) {
    launcherlog::Debug("[LauncherVersionService] launcher v{} is up to date (sha256: {})",
                       newest->version, ShortHash(current));
    if (!last_notified_hash_.empty() && last_notified_hash_ != current) {
      launcherlog::Info("[LauncherVersionService] Launcher is now running the latest version");
      last_notified_hash_.clear();
    }
    return;
  }
  if (offer_again_.exchange(false)) last_notified_hash_.clear();
  if (std::exchange(last_notified_hash_, newest->sha256) == newest->sha256) return;
  launcherlog::Info("[LauncherVersionService] New launcher version detected: {} (hash: {} -> {})",
                    newest->version, ShortHash(current), ShortHash(newest->sha256));
  on_new(ctx, *newest);
}

Result<PackageMetadata> VersionService::GetSubComponentMetadata(
    const Context& ctx, const std::string& name, const std::string& version,
    const std::string& authorization) const {
  auto reply = client_.SubDownloadURL(ctx, name, version, authorization);
  if (!reply) {
    const auto* refusal = reply.error().Detail<packageclient::Refusal>();
    return refusal ? Fail("unexpected status code: {}", refusal->status) : Fail(reply.error());
  }
  return PackageMetadata{.component = name,
                         .version = version,
                         .architecture = std::string(packageclient::kArchitecture),
                         .sha256 = reply->sha256,
                         .size_compressed = reply->size,
                         .download_url = reply->download_url};
}

void VersionService::PollSubComponent(const Context& ctx, const Watch& watch,
                                      Duration interval) const {
  launcherlog::Info("[VersionService] Starting sub-component polling for {} v{} (interval: {})",
                    watch.name, watch.version(), interval);
  for (Ticker tick(clock_, interval); tick.Wait(ctx);) pollSubComponentOnce(ctx, watch);
  launcherlog::Info("[VersionService] Polling stopped for sub-component {}", watch.name);
}

void VersionService::pollSubComponentOnce(const Context& ctx, const Watch& watch) const {
  const std::string version = watch.version();
  if (version.empty()) return;
  auto release = GetSubComponentMetadata(ctx, watch.name, version, watch.authorization());
  if (!release) {
    launcherlog::Error("[VersionService] Failed to poll sub-component {}: {}", watch.name,
                       release.error());
    return;
  }
  std::string installed = watch.installed_hash();
  if (installed.empty() || installed == release->sha256) return;
  launcherlog::Info("[VersionService] New release detected for {} v{}: hash {} -> {}", watch.name,
                    version, ShortHash(installed), ShortHash(release->sha256));
  watch.on_new(ctx, *release);
}

}  // namespace tovak::supervisor
