/*
 * Runs the appliance's upgrade tasks: it learns the installed versions, recovers what an earlier
 * run left behind, and starts the watcher and the pollers. Seeding runs as a task and fires
 * seed_done_ at its end, and StartWatcher waits for that signal before it lets the orchestrator
 * reconcile. The pollers run in the same task group and wake the orchestrator's watcher through
 * Notify. Failures are logged and the start goes on, so a broken manifest or a silent vozida does
 * not keep the service down.
 */
#include "backend/cmd/korvend/internal/applianceupgrade/service.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/supervisor/polling/polling.h"
#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::applianceupgrade {
namespace {

// Well below kSeedWait, so a vozida that does not answer uses 5 of the 30 seconds StartWatcher is
// ready to wait.
constexpr Duration kSeedVozidaTimeout = 5s;
constexpr Duration kSeedWait = 30s;
constexpr Duration kPollInterval = 10min;

// Of the manifest only the version and the digest matter, which are a Component's two fields.
Result<manifest::Component> readInstalledApplianceCoreManifest(const Layout& layout) {
  // The read error is passed on as it is, because seedApplianceCoreVersion tells a missing file
  // from a broken one by IsNotExist.
  auto text = TRY(os::ReadFile(layout.InstalledManifest()));
  return TRY(json::Read<manifest::Component>(text), "parse installed appliance-core manifest");
}

bool pollingIsWanted(const ReleaseChannel& channel) {
  // Only the exact text "true" turns polling off; "1", "TRUE" or an unset variable leave it on.
  if (os::Getenv(channel.skip_variable) != "true") return true;
  launcherlog::Info("[Daemon] Skipping {} version polling ({}=true)", channel.names.update,
                    channel.skip_variable);
  return false;
}

}  // namespace

// Members are built in the order of their declaration, and that order matters: store_ reads the
// cache directory before env_ moves the layout away, and the orchestrator and its appliers are
// built on a finished env_.
Service::Service(Dependencies deps)
    : store_(deps.db.GetDB(), deps.layout.CacheDir(), deps.clock),
      env_{store_, deps.events, std::move(deps.vozida), std::move(deps.layout), deps.clock},
      upstream_(std::move(deps.upstream)),
      orchestrator_(env_, std::move(deps.gates),
                    {{kApplianceCore, ApplianceCoreApplier(env_, deps.signal_core_update)},
                     {kOSImage, OSImageApplier(env_)}}) {}

void Service::SeedCurrentVersions() {
  tasks_.Go([this](const Context& ctx) {
    // Fires on every way out of the task, so a failed seeding does not make StartWatcher sit out
    // the whole of kSeedWait.
    Defer mark_seeded([this] { seed_done_.Fire(); });
    seedApplianceCoreVersion();
    seedOSImageVersion(ctx.WithTimeout(kSeedVozidaTimeout, env_.clock));
  });
}

void Service::seedApplianceCoreVersion() {
  auto installed = readInstalledApplianceCoreManifest(env_.layout);
  // No manifest means there is nothing to learn; this is no failure and is not logged.
  if (os::IsNotExist(installed)) return;
  if (!installed) {
    return launcherlog::Warn(
        "[ApplianceUpgrade] Failed to read installed appliance-core manifest: {}",
        installed.error());
  }
  const auto& [version, sha256] = *installed;
  if (version.empty()) {
    return launcherlog::Warn(
        "[ApplianceUpgrade] Installed appliance-core manifest missing version");
  }
  // Spares the write when nothing has changed. A manifest without a digest is compared by version
  // alone, while the same version with another digest is stored again.
  if (version == store_.GetCurrentVersions().appliance_core &&
      (sha256.empty() || sha256 == store_.ApplianceCoreHash())) {
    return;
  }
  if (auto stored = store_.PersistApplianceCoreInstalled(sha256, version); !stored) {
    return launcherlog::Warn(
        "[ApplianceUpgrade] Failed to persist installed appliance-core version: {}",
        stored.error());
  }
  launcherlog::Info("[ApplianceUpgrade] Seeded appliance-core version from installed manifest: {}",
                    version);
}

void Service::seedOSImageVersion(const Context& ctx) {
  auto status = vozidaclient::GetPartitionStatus(ctx, env_.vozida);
  if (!status) {
    return launcherlog::Warn(
        "[ApplianceUpgrade] Failed to read active OS image metadata from vozida: {}",
        status.error());
  }
  const std::string version = status->ActiveOSImage().version;
  // An empty version would tell nothing, and an equal one needs no write.
  if (version.empty() || version == store_.GetCurrentVersions().os_image) return;
  if (auto stored = store_.PersistOSImageVersion(version); !stored) {
    return launcherlog::Warn("[ApplianceUpgrade] Failed to persist active OS image version: {}",
                             stored.error());
  }
  launcherlog::Info("[ApplianceUpgrade] Seeded OS image version from active partition: {}",
                    version);
}

void Service::waitForSeed(const Context& ctx) {
  const Context limited = ctx.WithTimeout(kSeedWait, env_.clock);
  // False once the 30 seconds are over or the caller's context has ended. Either way the start
  // goes on with the versions stored so far.
  if (seed_done_.Wait(limited)) return;
  launcherlog::Warn(
      "[Daemon] SeedCurrentVersions did not complete within {}: {} — proceeding; "
      "reconciler/pollers may briefly see empty current_versions",
      kSeedWait, limited.Check().error());
}

void Service::StartWatcher(const Context& ctx) {
  // Comes first because Reconcile looks at the current versions, which the seeding may be about to
  // change.
  waitForSeed(ctx);
  // What is still undecided, the watcher asks about again.
  if (auto recovered = orchestrator_.Reconcile(ctx); !recovered) {
    // A failed recovery does not stop the start: the watcher below runs all the same.
    launcherlog::Error("[Daemon] Appliance upgrade startup recovery failed: {}", recovered.error());
  }
  orchestrator_.StartWatcher(ctx);
}

void Service::StartPolling(const Context& ctx) {
  if (pollingIsWanted(kApplianceCoreChannel)) {
    // Runs to its end on the calling thread, before the poller's task is started.
    importStagedApplianceCoreHash();
    startPoller(ctx, kApplianceCoreChannel);
  }
  if (pollingIsWanted(kOSImageChannel)) startPoller(ctx, kOSImageChannel);
}

void Service::importStagedApplianceCoreHash() {
  // A hash that is already stored wins over the staged file.
  if (!store_.ApplianceCoreHash().empty()) return;
  // A missing or unreadable file becomes an empty string, which the store does not write.
  const std::string staged = os::ReadFile(env_.layout.StagedHash()).value_or("");
  if (auto stored = store_.PersistApplianceCoreHash(text::TrimSpace(staged)); !stored) {
    launcherlog::Warn("[Daemon] Failed to persist appliance-core APK hash: {}", stored.error());
  }
}

void Service::startPoller(const Context& ctx, const ReleaseChannel& channel) {
  const Duration interval = supervisor::VersionPollInterval(kPollInterval);
  // The channel is captured by reference and must outlive the task, as the two constants passed by
  // StartPolling do. Do not pass a temporary.
  tasks_.Go(ctx, [this, &channel, interval](const Context& ctx) {
    UpdatePoller(channel, env_, upstream_, [this] { Notify(); }).Run(ctx, interval);
  });
}

void Service::Stop() {
  // Cancelling first lets the pollers wind down while the orchestrator stops. Until Wait returns a
  // poller can still call Notify, so the orchestrator must bear that after its own Stop.
  tasks_.Cancel();
  orchestrator_.Stop();
  tasks_.Wait();
}

}  // namespace tovak::applianceupgrade
