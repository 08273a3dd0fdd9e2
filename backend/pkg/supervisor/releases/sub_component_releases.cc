// A sub-component's version is fixed by the main component's schema, but that version may be built
// again. Such a release is installed at once, and runs from the next maintenance window on.

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/supervisor/supervisor.h"

namespace tovak::supervisor {

void Supervisor::StartSubComponentVersionPolling(const Context& ctx, Duration interval) {
  for (const auto& [name, config] : sub_components_.GetConfigs()) {
    if (config.upgrade.policy != "immediate") {
      launcherlog::Debug("[Supervisor] Skipping version polling for {} (policy: {})", name,
                         config.upgrade.policy);
      continue;
    }
    launcherlog::Info(
        "[Supervisor] Starting version polling for sub-component {} v{} (policy: immediate)", name,
        config.version);
    VersionService::Watch watch{
        .name = name,
        .version = [this, name] { return watchedVersion(name); },
        .authorization = [this] { return packageAuthHeader(); },
        .installed_hash = [this, name] { return installer_.GetInstalledHash(name); },
        .on_new = std::bind_front(&Supervisor::handleSubComponentNewVersion, this),
    };
    tasks_.Go(ctx, [this, watch, interval](const Context& ctx) {
      VersionService(installer_.PackageService(), clock_).PollSubComponent(ctx, watch, interval);
    });
  }
}

// An upgrade of the main component may declare another version, or another policy. A poller that
// held on to the old declaration would put the old version back.
std::string Supervisor::watchedVersion(const std::string& name) const {
  auto config = sub_components_.GetConfig(name);
  return config && config->upgrade.policy == "immediate" ? config->version : "";
}

void Supervisor::handleSubComponentNewVersion(const Context& ctx, const PackageMetadata& release) {
  const std::string& name = release.component;
  State state = GetComponentState(name);
  if (state == State::kUpgrading) {
    launcherlog::Info("[Supervisor] Skipping new version for {} - upgrade already in progress",
                      name);
    return;
  }
  auto config = GetSubComponentConfigSnapshot(name);
  if (config && config->IsOnDemand() && state == State::kNotInstalled) {
    launcherlog::Info(
        "[Supervisor] Skipping new version for {} - on-demand subcomponent not yet installed",
        name);
    return;
  }
  if (!pacer_.AllowDownloadAttempt(name) || !downloadAndInstallSubComponent(ctx, release)) return;

  maintenance_.UpgradeWhenAllowed({name, release.version, release.sha256}, [this, release] {
    ComponentFSM* fsm = GetComponentFSM(release.component);
    if (!fsm) {
      launcherlog::Warn("[Supervisor] No FSM found for sub-component {}", release.component);
      return;
    }
    launcherlog::Info("[Supervisor] Triggering upgrade for sub-component {}", release.component);
    fsm->SendEvent({.type = EventType::kNewVersionInstalled,
                    .docker_digest = release.docker_digest,
                    .semver = release.version,
                    .sha256 = release.sha256});
  });
}

bool Supervisor::downloadAndInstallSubComponent(const Context& ctx,
                                                const PackageMetadata& release) {
  const std::string& name = release.component;
  std::string hash = ShortHash(release.sha256);
  launcherlog::Info("[Supervisor] New release detected for sub-component {}: {} (hash: {})", name,
                    release.version, hash);
  events_.EmitSemanticEvent(EventSeverity::kInfo, name,
                            fmt::format("New release available: {}", release.version),
                            fmt::format("SHA256: {}", hash));

  launcherlog::Info("[Supervisor] Downloading sub-component {} v{}", name, release.version);
  auto installed = installer_.InstallFromPackageService(ctx, name, release.version);
  // No transition follows just yet that would take "Extracting..." away.
  if (ComponentFSM* fsm = GetComponentFSM(name);
      fsm && fsm->GetActivity().starts_with("Extracting"))
    fsm->SetActivity("");
  if (installed) {
    pacer_.RecordDownloadSuccess(name, release.version);
  } else if (!ctx.Done()) {
    launcherlog::Error("[Supervisor] Failed to download sub-component {}: {}", name,
                       installed.error());
    events_.EmitSemanticEvent(EventSeverity::kError, name, "Download failed",
                              installed.error().message());
    pacer_.RecordDownloadFailure(name, release.version);
  }
  return installed.has_value();
}

}  // namespace tovak::supervisor
