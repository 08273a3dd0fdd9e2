#include "backend/pkg/supervisor/actions/actions.h"
#include "backend/pkg/supervisor/actions/support.h"
#include "backend/pkg/supervisor/install/tree.h"
#include "backend/pkg/supervisor/supervisor.h"
#include "base/os/file.h"

namespace tovak::supervisor {
namespace {

// Longer than the minute after which what is left of a process is killed.
constexpr Duration kMainExitTimeout = 75s;
constexpr Duration kSubComponentExitTimeout = 10s;
constexpr std::string_view kEnvFile = "bin/.launcher.env";

void stopForUpgrade(ComponentFSM& fsm) {
  launcherlog::Info("[Action:{}] Stopping process for upgrade", fsm.GetName());
  fsm.SetActivity("Stopping for upgrade...");
  fsm.GetRunner().Stop();
}

// The directory that `link` leads to, unless that is `dir` itself.
std::optional<std::string> otherThan(const std::string& dir, const std::string& link) {
  auto target = os::RealPath(link);
  if (!target || *target == os::RealPath(dir).value_or(dir)) return std::nullopt;
  return *target;
}

// Replaces the main component by the build that is available. The new version is made complete
// beside the old one, whose files are only read, and then the two links are switched.
class MainUpgrade {
 public:
  MainUpgrade(const Context& ctx, ComponentFSM& fsm, const Event& request)
      : ctx_(ctx),
        fsm_(fsm),
        name_(fsm.GetName()),
        supervisor_(fsm.supervisor()),
        installer_(supervisor_.installer()),
        layout_(installer_.layout()),
        digest_(request.docker_digest),
        build_{name_, request.semver, request.sha256} {}

  Result<void> Run() {
    TRY(prepare());
    TRY(stopOldProcess());
    TRY(extract());
    carryOverEnvFile();
    TRY(migrateData());
    reconcileConfig();
    std::string previous = resolveCurrentVersionDir(layout_.SoftwareLink(name_));
    TRY(activate());
    record(previous);
    publish();
    return {};
  }

 private:
  std::string softwareDir() const { return os::Join(layout_.software_dir, build_.DirName()); }
  std::string dataDir() const { return os::Join(layout_.data_dir, build_.DirName()); }
  std::string draftMarker() const { return dataDir() + ".draft"; }

  // Logs a failed step and, given a message, adds it to the history.
  Result<void> must(Result<void> step, std::string_view log, std::string message = {}) {
    if (step || ctx_.Done()) return step;
    launcherlog::Error("[Action:{}] {}: {}", name_, log, step.error());
    if (!message.empty())
      fsm_.EmitEvent(EventSeverity::kError, std::move(message), step.error().message());
    return step;
  }

  // For a step that the upgrade can do without.
  template <typename T>
  bool may(const Result<T>& step, std::string_view log) {
    if (!step) launcherlog::Warn("[Action:{}] {}: {}", name_, log, step.error());
    return step.has_value();
  }

  // All that can be known to fail is found here, while the old process still serves. The available
  // record is read this once, since a newer discovery may replace it at any moment.
  Result<void> prepare() {
    auto available = supervisor_.versions().GetAvailableVersion();
    if (!available) {
      launcherlog::Error("[Action:{}] No available version info for upgrade", name_);
      return Fail("no available version info");
    }
    TRY(must(available->Matches(digest_), "Aborting upgrade before stop"));
    if (!os::Exists(available->apk_path)) {
      launcherlog::Error("[Action:{}] APK path not available for upgrade", name_);
      return Fail("APK not downloaded");
    }
    package_ = available->apk_path;
    if (build_.sha256.empty()) build_.sha256 = available->sha256;
    TRY(must(build_.Check(), "Aborting upgrade before stop"));
    return must(installer_.EnsureExtractSpace(name_, package_),
                "Aborting upgrade before stop, disk space check failed");
  }

  Result<void> stopOldProcess() {
    TRY(ctx_.Check());
    if (!fsm_.GetRunner().IsProcessAlive()) return {};
    stopForUpgrade(fsm_);
    TRY(must(fsm_.GetRunner().WaitForExit(ctx_, kMainExitTimeout),
             "Old process still alive after SIGKILL escalation, aborting upgrade",
             fmt::format("Failed to stop {} for upgrade", name_)),
        "old process did not exit before data migration");
    launcherlog::Info("[Action:{}] Process stopped", name_);
    return {};
  }

  Result<void> extract() {
    launcherlog::Info("[Action:{}] Installing new version {} (docker_digest: {})", name_,
                      build_.version, digest_);
    fsm_.SetActivity("Extracting new version...");
    launcherlog::Info("[Action:{}] Installing from APK: {}", name_, package_);

    // The first installation leaves no marker, and a failed extraction leaves half a directory.
    const std::string dir = softwareDir();
    bool in_use = resolveCurrentVersionDir(layout_.SoftwareLink(name_)) == build_.DirName();
    if (in_use || verifyInstallationHash(dir, build_.sha256)) {
      launcherlog::Debug("[Action:{}] Installation already exists at {}", name_, dir);
      return {};
    }
    launcherlog::Info("[Action:{}] Extracting APK to {}", name_, dir);
    auto extract_afresh = [&]() -> Result<void> {
      if (os::Exists(dir))
        TRY(safeRemove(dir, layout_.software_dir), "failed to remove stale installation");
      return installer_.ExtractAPK(ctx_, name_, package_, dir);
    };
    TRY(must(extract_afresh(), "Failed to extract APK",
             fmt::format("Failed to extract {}", name_)));
    may(writeInstallationHash(dir, build_.sha256), "Failed to write hash marker");
    return {};
  }

  void carryOverEnvFile() {
    auto old_dir = otherThan(softwareDir(), layout_.SoftwareLink(name_));
    if (!old_dir || !os::Exists(os::Join(*old_dir, kEnvFile))) return;
    std::string copy = os::Join(softwareDir(), kEnvFile);
    auto copied = copyFile(ctx_, os::Join(*old_dir, kEnvFile), copy);
    if (copied) copied = syncTree(ctx_, os::Dir(copy));
    if (may(copied, "Failed to copy .launcher.env to new version")) {
      launcherlog::Info("[Action:{}] Copied .launcher.env to new version", name_);
    }
  }

  Result<void> migrateData() {
    fsm_.SetActivity("Copying data files...");
    launcherlog::Info("[Action:{}] Migrating data directory", name_);
    const std::string link = layout_.DataLink(name_);
    auto resolved = os::RealPath(link);
    if (!resolved)
      launcherlog::Warn("[Action:{}] Could not resolve old data dir: {}", name_, resolved.error());
    auto old_dir = otherThan(dataDir(), link);
    TRY(must(old_dir ? createDraft() : os::MkdirAll(dataDir()),
             "Failed to create new data directory",
             fmt::format("Failed to create data directory for {}", name_)));

    if (old_dir) return copyData(*old_dir);
    if (!resolved)
      launcherlog::Debug("[Action:{}] No old data directory found, skipping data migration", name_);
    return {};
  }

  // A data directory is a draft from its creation until its link is switched. What an earlier
  // attempt copied there may since have been deleted, and a stale journal corrupts its database; so
  // a draft is begun anew. A directory that has been in service is only ever copied over.
  Result<void> createDraft() {
    TRY(discardDraft());
    if (!os::Exists(dataDir())) TRY(os::ReplaceFile(draftMarker(), ""));
    return os::MkdirAll(dataDir());
  }

  Result<void> discardDraft() {
    if (!os::Exists(draftMarker())) return {};
    if (os::Exists(dataDir())) TRY(safeRemove(dataDir(), layout_.data_dir));
    return os::Remove(draftMarker());
  }

  Result<void> copyData(const std::string& old_dir) {
    launcherlog::Info("[Action:{}] Copying data: {} -> {}", name_, old_dir, dataDir());
    auto copied = copyTree(ctx_, old_dir, dataDir());
    if (copied) copied = syncTree(ctx_, dataDir());
    // The copy may have failed by filling the disk, on which the old version could not run either.
    if (!copied && !ctx_.Done()) may(discardDraft(), "Failed to remove the partial copy");
    TRY(must(copied, "Failed to copy data directory",
             fmt::format("Failed to copy data for {}", name_)));
    launcherlog::Info("[Action:{}] Data migration complete", name_);
    return {};
  }

  void reconcileConfig() {
    ConfigReconciler* reconciler = supervisor_.GetConfigReconciler();
    if (!reconciler) return;
    if (auto old_dir = otherThan(softwareDir(), layout_.SoftwareLink(name_))) {
      may(reconciler->ReconcileConfigForUpgrade(name_, *old_dir, softwareDir(), dataDir()),
          "Config reconciliation reported an error (continuing upgrade)");
    } else {
      launcherlog::Debug(
          "[Action:{}] Skipping config reconciliation (no distinct previous version dir)", name_);
    }
  }

  Result<void> switchLink(std::string_view kind, const std::string& link) {
    launcherlog::Debug("[Action:{}] Updating {} symlink: {} -> {}", name_, kind, link,
                       build_.DirName());
    std::string failure = fmt::format("Failed to update {} symlink", kind);
    return must(createOrUpdateSymlink(build_.DirName(), link), failure,
                fmt::format("{} for {}", failure, name_));
  }

  // The new software must never run on the old version's data, which is all there is to go back to.
  Result<void> activate() {
    fsm_.SetActivity("Activating new version...");
    const std::string software_link = layout_.SoftwareLink(name_);
    const std::string old_target = os::ReadLink(software_link).value_or("");
    TRY(switchLink("software", software_link));
    auto switched = switchLink("data", layout_.DataLink(name_));
    if (switched) {
      (void)os::Remove(draftMarker());
    } else {
      may(old_target.empty() ? os::Remove(software_link)
                             : createOrUpdateSymlink(old_target, software_link),
          "Failed to restore software symlink");
    }
    return switched;
  }

  void record(const std::string& previous) {
    may(installer_.RecordProcessInstalled(build_), "Failed to update database");
    if (!digest_.empty()) {
      may(installer_.UpdateMainComponentDockerDigest(name_, digest_),
          "Failed to update docker_digest in database");
    }
    may(installer_.CacheComponentSchema(build_, package_), "Failed to cache component schema");
    auto configs = LoadSubComponentConfigsFromSoftwareDir(softwareDir());
    if (may(configs, "Failed to load sub-component configs from new schema"))
      supervisor_.EnsureSubComponents(*configs);
    installer_.gc().PruneSupersededVersions(name_, build_.DirName(), previous);
  }

  void publish() {
    supervisor_.versions().SetCurrentVersion({.docker_digest = digest_,
                                              .semver = build_.version,
                                              .sha256 = build_.sha256,
                                              .ready = true});
    supervisor_.versions().SetAvailableVersion(std::nullopt);
    supervisor_.events().BroadcastVersionAvailable({.component_name = name_});
    launcherlog::Info("[Action:{}] Upgrade to {} completed, will start new version", name_,
                      build_.version);
    fsm_.EmitEvent(EventSeverity::kInfo,
                   fmt::format("{} upgrade to {} completed", name_, build_.version));
  }

  const Context& ctx_;
  ComponentFSM& fsm_;
  const std::string& name_;
  Supervisor& supervisor_;
  Installer& installer_;
  const Layout& layout_;
  const std::string digest_;
  Build build_;
  std::string package_;
};

// The release is installed already, so all that is left is to get the old process out of the way.
void upgradeSubComponent(const Context& ctx, ComponentFSM& fsm, const Event& release) {
  const std::string& name = fsm.GetName();
  if (fsm.GetRunner().IsProcessAlive()) {
    stopForUpgrade(fsm);
    auto exited = fsm.GetRunner().WaitForExit(ctx, kSubComponentExitTimeout);
    if (ctx.Done()) return;
    if (!exited) launcherlog::Warn("[Action:{}] {}, proceeding anyway", name, exited.error());
    launcherlog::Info("[Action:{}] Process stopped", name);
  }
  if (!release.docker_digest.empty()) {
    auto stored =
        fsm.supervisor().installer().UpdateMainComponentDockerDigest(name, release.docker_digest);
    if (!stored)
      launcherlog::Warn("[Action:{}] Failed to update docker_digest: {}", name, stored.error());
  }
  launcherlog::Info("[Action:{}] Sub-component upgrade to {} completed, will restart", name,
                    release.semver);
  fsm.EmitEvent(EventSeverity::kInfo, fmt::format("{} upgraded to {}", name, release.semver));
  fsm.SendEvent({.type = EventType::kUpgradeCompleted});
}

}  // namespace

Result<void> actionBeginUpgrade(ComponentFSM& fsm, const Event& event) {
  launcherlog::Info("[Action:{}] Beginning upgrade", fsm.GetName());
  Event request = event;
  if (request.semver.empty()) request.semver = "new version";
  fsm.SetActivity(fmt::format("Upgrading to {}...", request.semver));
  fsm.EmitEvent(EventSeverity::kInfo,
                fmt::format("{} upgrading to {}", fsm.GetName(), request.semver));

  fsm.supervisor().Go([&fsm, request](const Context& ctx) {
    if (auto upgraded = MainUpgrade(ctx, fsm, request).Run()) {
      fsm.SendEvent({.type = EventType::kUpgradeCompleted});
    } else {
      fsm.SendEvent({.type = EventType::kUpgradeFailed,
                     .error = upgraded.error().message(),
                     .docker_digest = request.docker_digest});
    }
  });
  return {};
}

Result<void> actionBeginSubComponentUpgrade(ComponentFSM& fsm, const Event& event) {
  launcherlog::Info("[Action:{}] Beginning sub-component upgrade to {}", fsm.GetName(),
                    event.semver);
  fsm.SetActivity(fmt::format("Upgrading to {}...", event.semver));
  fsm.supervisor().Go([&fsm, event](const Context& ctx) { upgradeSubComponent(ctx, fsm, event); });
  return {};
}

// Whoever sent the event keeps the record.
Result<void> actionStoreVersionInfo(ComponentFSM& fsm, const Event&) {
  launcherlog::Debug("[Action:{}] Storing version info", fsm.GetName());
  return {};
}

Result<void> actionRollbackAndRestart(ComponentFSM& fsm, const Event&) {
  launcherlog::Warn("[Action:{}] Rolling back and restarting", fsm.GetName());
  fsm.SetActivity("Rolling back...");
  return {};
}

Result<void> actionRollback(ComponentFSM& fsm, const Event&) {
  launcherlog::Warn("[Action:{}] Rolling back upgrade", fsm.GetName());
  fsm.SetActivity("Rolling back...");
  return {};
}

}  // namespace tovak::supervisor
