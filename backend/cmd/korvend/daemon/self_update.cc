#include "backend/cmd/korvend/daemon/self_update.h"

#include "backend/cmd/korvend/daemon/settings.h"
#include "backend/cmd/korvend/daemon/version_tracker.h"
#include "backend/pkg/artifactcache/artifactcache.h"
#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/selfversion/selfversion.h"
#include "backend/pkg/setup/outbound/client.h"
#include "backend/pkg/supervisor/install/layout.h"
#include "base/os/env.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "base/os/process.h"
#include "base/text/text.h"

namespace tovak::daemon {
namespace {

using supervisor::EventSeverity;
using supervisor::ShortHash;

constexpr char kProgram[] = "korvend";
constexpr char kAppliedHashKey[] = "launcher_apk_sha256";

double mebibytes(int64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

std::string programName(const supervisor::PackageMetadata& build) {
  return fmt::format("korvend-{}", ShortHash(build.sha256));
}

Result<std::string> findBinaryInTree(const std::string& root, const std::string& name) {
  std::string found;
  (void)os::Walk(root, [&](const std::string& path, const os::FileInfo& info) -> Result<os::Step> {
    if (info.name != name || info.IsDir()) return os::Step::kContinue;
    found = path;
    return os::Step::kStop;
  });
  if (found.empty()) return Fail("binary {} not found under {}", text::Quote(name), root);
  return found;
}

Result<void> verifyPackage(const Context& ctx, const std::string& path, const std::string& sha256) {
  const std::string actual = TRY(artifactcache::SHA256(ctx, path), "Failed to compute APK hash");
  if (actual == sha256) return {};
  return Fail("Launcher APK checksum mismatch: expected {}, got {}", sha256, actual);
}

}  // namespace

Result<void> copyBinary(const std::string& source, const std::string& destination) {
  os::File program = TRY(os::File::Open(source));
  auto copy = TRY(os::Replacement::Begin(destination, {.mode = 0755}));
  TRY(program.CopyTo(copy.file()));
  return copy.Commit();
}

Result<void> extractLauncherBinary(const Context& ctx, const std::string& package,
                                   const std::string& destination) {
  const std::string scratch =
      TRY(os::MkdirTemp("", "launcher-extract-*"), "failed to create temp dir");
  Defer cleanup([&] { (void)os::RemoveAll(scratch); });

  const auto tar =
      os::Run(ctx, {.argv = {"tar", "-xzf", package, "-C", scratch}, .err = os::Stream::Stdout()});
  if (!tar.result)
    return Fail("tar extraction failed: {}, output: {}", tar.result.error(), tar.out);
  return copyBinary(TRY(findBinaryInTree(scratch, kProgram), "korvend binary not found in APK"),
                    destination);
}

Result<void> SwitchProgram(const std::string& dir, const std::string& program) {
  const std::string link = os::Join(dir, kProgram);
  const std::string next = link + ".tmp";
  (void)os::Remove(next);
  if (auto made = os::Symlink(program, next); !made)
    return Fail(made.error().Mark(kErrTempSymlink));
  if (auto renamed = os::Rename(next, link); !renamed) {
    (void)os::Remove(next);
    return renamed;
  }
  (void)os::SyncDir(dir);
  return {};
}

void SelfUpdater::startLauncherSelfVersionPolling(const Context& ctx) {
  if (os::Getenv("LAUNCHER_SKIP_SELF_UPDATE") == "true") {
    return launcherlog::Info(
        "[Daemon] Skipping launcher self-version polling (LAUNCHER_SKIP_SELF_UPDATE=true)");
  }
  importStagedAPKHash();
  const Duration interval = PollInterval();
  launcherlog::Info("[Daemon] Starting launcher self-version polling (interval: {})", interval);
  poller_ =
      std::make_unique<supervisor::LauncherVersionService>(NewPackageClient(host_.db), host_.clock);
  poller_->StartPolling(ctx, std::bind_front(&SelfUpdater::currentHash, this),
                        std::bind_front(&SelfUpdater::handleLauncherSelfUpdate, this), interval);
}

void SelfUpdater::importStagedAPKHash() {
  if (!readAppliedAPKHash().empty()) return;
  const std::string path = os::Join(host_.launcher_dir, "korvend.apk.sha256");
  const std::string hash(text::TrimSpace(os::ReadFile(path).value_or("")));
  if (hash.empty()) return;
  launcherlog::Info("[Daemon] Importing staged APK hash: {}", ShortHash(hash));
  persistAppliedAPKHash(hash);
  (void)os::Remove(path);
}

std::string SelfUpdater::readAppliedAPKHash() const {
  return GetManagedValue(host_.db, kAppliedHashKey);
}

void SelfUpdater::persistAppliedAPKHash(std::string_view hash) {
  if (auto stored = SetManagedValue(host_.db, kAppliedHashKey, hash); !stored) {
    launcherlog::Warn("[Daemon] Failed to persist applied APK hash: {}", stored.error());
  }
}

// The program's own hash is no package's, so a korvend of unknown origin updates itself once.
std::string SelfUpdater::currentHash() const {
  if (std::string applied = readAppliedAPKHash(); !applied.empty()) return applied;
  const auto own = selfversion::GetSelfHash();
  if (!own) launcherlog::Error("[Daemon] Failed to get self hash: {}", own.error());
  return own.value_or("");
}

void SelfUpdater::handleLauncherSelfUpdate(const Context& ctx, const Build& build) {
  if (!backoff_.Allow(kLauncherComponent)) {
    launcherlog::Info(
        "[Daemon] Skipping launcher self-update attempt: backing off after {}+ consecutive "
        "failures (retrying hourly)",
        backoff_.Threshold());
    return poller_->OfferAgain();
  }
  launcherlog::Info("[Daemon] New launcher version available: {} (SHA256: {})", build.version,
                    ShortHash(build.sha256));
  const auto prepared = prepare(ctx, build);
  if (ctx.Done()) return;
  if (!prepared) {
    launcherlog::Error("[Daemon] {}", prepared.error());
    recordFailure(build);
    return poller_->OfferAgain();
  }
  recordSuccess(build);

  const bool allowed = host_.maintenance.IsUpgradeAllowed();
  launcherlog::Info("[Daemon] Launcher self-update: IsUpgradeAllowed={}", allowed);
  if (allowed) return applyUpdate(build);
  launcherlog::Info(
      "[Daemon] Launcher update downloaded but maintenance window not open, deferring");
  host_.maintenance.RegisterPendingUpgrade(kLauncherComponent, build.version, build.sha256,
                                           [this, build](const Context&) { applyUpdate(build); });
}

Result<void> SelfUpdater::prepare(const Context& ctx, const Build& build) {
  const supervisor::Build named{kLauncherComponent, build.version, build.sha256};
  TRY(named.Check(), "Refusing launcher update");
  const std::string package = TRY(fetchPackage(ctx, build));

  const std::string program = os::Join(host_.launcher_dir, programName(build));
  if (os::Exists(program)) {
    launcherlog::Info("[Daemon] Binary {} already exists, skipping extraction", programName(build));
    return {};
  }
  TRY(extractLauncherBinary(ctx, package, program), "Failed to extract launcher binary");
  return {};
}

Result<std::string> SelfUpdater::fetchPackage(const Context& ctx, const Build& build) {
  const std::string cache = os::Join(host_.launcher_dir, "cache");
  TRY(os::MkdirAll(cache), "Failed to create cache dir");
  const auto offer = TRY(NewPackageClient(host_.db).MainDownloadURL(ctx, kLauncherComponent),
                         "Failed to get launcher download URL");

  const std::string path =
      os::Join(cache, fmt::format("launcher-{}-{}.apk", build.version, ShortHash(build.sha256)));
  if (!os::Exists(path)) {
    if (const int64_t partial = artifactcache::PartialSize(path); partial > 0) {
      launcherlog::Info("[Daemon] Resuming launcher APK download from {:.1f} MB of {:.1f} MB",
                        mebibytes(partial), mebibytes(offer.size));
    }
    const http::Client client = setup::OutboundHTTPClient(host_.db, /*timeout=*/{});
    TRY(artifactcache::DownloadWithOptions(ctx, &client, offer.download_url, path, {}, host_.clock),
        "Failed to download launcher APK");
  }
  if (auto sound = verifyPackage(ctx, path, offer.sha256); !sound) {
    if (!ctx.Done()) (void)os::Remove(path);
    return Fail(sound.error());
  }
  return path;
}

void SelfUpdater::recordFailure(const Build& build) {
  const auto run = backoff_.RecordFailure(kLauncherComponent);
  launcherlog::Warn("[Daemon] launcher self-update cycle failed ({} consecutive)", run.failures);
  if (!run.at_threshold) return;
  host_.events.EmitSemanticEvent(
      EventSeverity::kError, kLauncherComponent,
      "launcher self-update download failing repeatedly; retrying hourly",
      fmt::format("version={} consecutive_failures={}", build.version, run.failures));
}

void SelfUpdater::recordSuccess(const Build& build) {
  const auto run = backoff_.RecordSuccess(kLauncherComponent);
  if (!run.at_threshold) return;
  host_.events.EmitSemanticEvent(
      EventSeverity::kInfo, kLauncherComponent, "launcher self-update download recovered",
      fmt::format("version={} succeeded_after_failures={}", build.version, run.failures));
}

void SelfUpdater::applyUpdate(const Build& build) {
  const std::string program = programName(build);
  const std::string link = os::Join(host_.launcher_dir, kProgram);
  launcherlog::Info("[Daemon] applyUpdate started for {}", program);
  launcherlog::Info("[Daemon] applyUpdate: removing old tmp symlink {}.tmp", link);
  launcherlog::Info("[Daemon] applyUpdate: creating symlink {}.tmp -> {}", link, program);
  launcherlog::Info("[Daemon] applyUpdate: renaming {0}.tmp -> {0}", link);
  if (auto switched = SwitchProgram(host_.launcher_dir, program); !switched) {
    if (switched.error().Is(kErrTempSymlink)) {
      launcherlog::Error("[Daemon] applyUpdate: failed to create temp symlink: {}",
                         switched.error());
    } else {
      launcherlog::Error("[Daemon] applyUpdate: failed to rename symlink: {}", switched.error());
    }
    return poller_->OfferAgain();
  }
  launcherlog::Info("[Daemon] Launcher symlink updated: korvend -> {}", program);
  persistAppliedAPKHash(build.sha256);
  host_.events.EmitSemanticEvent(
      EventSeverity::kInfo, kLauncherComponent,
      fmt::format("Launcher updating to v{}, server restarting", build.version));
  host_.restart.SignalSelfUpdate();
}

}  // namespace tovak::daemon
