#include "backend/cmd/korvend/daemon/supervision.h"

#include "backend/cmd/korvend/daemon/daemon.h"
#include "backend/cmd/korvend/daemon/installation.h"
#include "backend/cmd/korvend/daemon/settings.h"
#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/paths/paths.h"
#include "base/os/env.h"
#include "base/sync/timer.h"
#include "base/text/text.h"

namespace tovak::daemon {
namespace {

using supervisor::EventType;
using supervisor::Supervisor;

constexpr Duration kStopTimeout = 120s;
constexpr Duration kDefaultRebootWait = 3min;
constexpr Duration kRetiredKept = 10min;

Result<void> restartSubComponent(Supervisor& supervisor, const std::string& name) {
  launcherlog::Debug("[Daemon] {} is a sub-component, getting SubComponentManager", name);
  supervisor::SubComponentManager& manager = supervisor.GetSubComponentManager();
  launcherlog::Debug("[Daemon] Loading persisted environment for {}", name);
  const auto env = manager.LoadPersistedEnvironment(name);
  if (!env) {
    // RestartWithEnv would store an empty environment over the one that could not be read.
    launcherlog::Warn("[Daemon] Could not load env for {}: {}", name, env.error());
    if (!manager.GetFSM(name)) return Fail("unknown sub-component: {}", name);
    supervisor.EmitEvent(name, {.type = EventType::kRestartRequested});
    return {};
  }
  launcherlog::Debug("[Daemon] Loaded {} env vars for {}", env->size(), name);
  launcherlog::Debug("[Daemon] Calling RestartWithEnv for {}", name);
  TRY(manager.RestartWithEnv(name, *env));
  launcherlog::Debug("[Daemon] RestartWithEnv completed for {}", name);
  return {};
}

}  // namespace

Duration RebootWait() {
  const std::string setting = os::Getenv("LAUNCHER_REBOOT_WAIT");
  if (setting.empty()) return kDefaultRebootWait;
  if (auto wait = ParseDuration(setting); wait && *wait > 0s) return *wait;
  launcherlog::Warn("[reboot] Invalid LAUNCHER_REBOOT_WAIT {}, using default {}",
                    text::Quote(setting), kDefaultRebootWait);
  return kDefaultRebootWait;
}

Result<void> Supervision::EnterOperatingMode(const supervisor::ProgressFunc& progress) {
  launcherlog::Info("[Daemon] EnterOperatingMode called");
  return initializeSupervisor(TRY(resolveRunSettings()), progress);
}

Result<void> Supervision::Resume() {
  launcherlog::Info("EnsureOperating: Starting main component via supervisor...");
  const RunSettings settings = TRY(resolveRunSettings());
  TRY(initializeSupervisor(settings, nullptr), "failed to initialize supervisor");
  return {};
}

Result<Supervision::RunSettings> Supervision::resolveRunSettings() const {
  const auto config = TRY(daemon_.db().GetInstalledConfig(), "failed to get installed config");
  if (!config || config->component.empty()) return Fail("no installed package found in state");
  auto schema = TRY(InstalledSchema(daemon_.ctx(), daemon_.installer(), config->component),
                    "failed to load schema");
  auto main = resolveComponentConfig(schema, paths::Root(), config->component);
  return RunSettings{std::move(schema), std::move(main)};
}

Result<void> Supervision::initializeSupervisor(const RunSettings& settings,
                                               const supervisor::ProgressFunc& progress) {
  const Context& ctx = daemon_.ctx();
  std::unique_lock lock(creation_mutex_);
  TRY(ctx.Check(), "korvend is shutting down");
  if (stopped_for_reboot_) return Fail(Error(kErrStoppedForReboot));
  if (Supervisor* supervisor = supervisor_.get()) {
    lock.unlock();
    return supervisor->EnsureMainComponentRunning(ctx, progress);
  }

  const std::string& name = settings.main.name;
  {
    // A reboot preparation either finds this supervisor and stops it, or comes first.
    std::lock_guard stop(stop_mutex_);
    if (stopped_for_reboot_) return Fail(Error(kErrStoppedForReboot));
    launcherlog::Info("[Daemon] Initializing supervisor for main component: {}", name);
    createSupervisor(settings);
    versions_ = std::make_unique<VersionTracker>(daemon_.db(), *supervisor_, name);
    if (daemon_.IsAppliance()) initApplianceUpgrade();
    published_versions_ = versions_.get();
    published_upgrade_ = appliance_upgrade_.get();
    published_ = supervisor_.get();
    ever_published_ = true;
  }

  daemon_.ipc().ensureIPCServerRunning();
  versions_->initializeVersionInfo(ctx);
  healConstants(name);
  const auto started = supervisor_->Start(ctx, progress);
  // Also after a failed start: a newer build may be what mends it. Under the lock, since a return
  // after a reboot that did not follow replaces what they use.
  if (!stopped_for_reboot_) startSupervisionServices();
  return started;
}

void Supervision::createSupervisor(const RunSettings& settings) {
  supervisor_ = std::make_unique<Supervisor>(
      supervisor::Layout{.data_dir = paths::DataDir(), .software_dir = paths::SoftwareDir()},
      getPackageServiceURL(daemon_.db()), daemon_.db(), daemon_.clock());
  supervisor_->SetHTTPClientFactory(
      std::bind_front(&setup::Service::OutboundHTTPClient, &daemon_.installer()));
  supervisor_->SetAuthHeaderProvider([this] { return daemon_.PackageServiceAuthorization(); });
  if (daemon_.logs().manager()) supervisor_->SetLogProvider(&daemon_.logs());
  supervisor_->SetConfigReconciler(this);
  supervisor_->SetIPCSocketPath(daemon_.ipc().GetSocketPath());
  supervisor_->SetOnMachinesReady([this](Supervisor& ready) { streams_.Admit(ready); });
  supervisor_->ConfigureMainComponent(settings.main);
  if (const size_t count = settings.schema.managed_processes.size(); count > 0) {
    launcherlog::Debug("[Daemon] Configuring {} sub-components", count);
    supervisor_->LoadSubComponentConfigs(
        supervisor::SubComponentConfigsFromSchema(settings.schema));
  }
}

void Supervision::initApplianceUpgrade() {
  db::Database& db = daemon_.db();
  const setup::Service& installer = daemon_.installer();
  supervisor::MaintenanceService& maintenance = supervisor_->GetMaintenanceService();
  appliance_upgrade_ =
      std::make_unique<applianceupgrade::Service>(applianceupgrade::Service::Dependencies{
          .db = db,
          .events = supervisor_->events(),
          .upstream = {.packages = packageclient::Client(
                           getApplianceUpdatePackageServiceURL(db),
                           installer.OutboundHTTPClient(packageclient::kRequestTimeout)),
                       .downloads = installer.OutboundHTTPClient(/*timeout=*/{}),
                       .token = [&db] { return PackageServiceToken(db); }},
          .gates = {
              .is_upgrade_allowed = [&maintenance] { return maintenance.IsUpgradeAllowed(); },
              .any_component_upgrading =
                  [supervisor = supervisor_.get()] { return supervisor->AnyComponentUpgrading(); }},
          .signal_core_update = [this] { return daemon_.restart().SignalApplianceCoreUpdate(); },
          .vozida = daemon_.vozida().json(),
          .clock = daemon_.clock()});
  appliance_upgrade_->SeedCurrentVersions();
  maintenance.SetApplianceUpgradeGate(&appliance_upgrade_->gate());
}

void Supervision::healConstants(const std::string& name) {
  const auto healed =
      daemon_.installer().ReconcileMissingConstants(name, DirsOf(paths::Root(), name));
  if (!healed) {
    launcherlog::Warn("[Daemon] Failed to heal missing constants for {}: {}", name, healed.error());
  } else if (*healed) {
    launcherlog::Info("[Daemon] Healed missing constant parameters for {} before start", name);
  }
}

void Supervision::startSupervisionServices() {
  const Context& ctx = daemon_.ctx();
  if (ctx.Done()) return;
  if (Metrics* metrics = daemon_.metrics()) {
    metrics->collector().SetPIDProvider([this] { return GetRunningComponentPIDs(); });
    launcherlog::Debug("[Daemon] Process metrics collection enabled");
  }
  if (appliance_upgrade_) appliance_upgrade_->StartWatcher(ctx);
  versions_->startSubComponentVersionPolling(ctx);
  versions_->startMainComponentVersionPolling(ctx);
  if (appliance_upgrade_) {
    appliance_upgrade_->StartPolling(ctx);
  } else {
    self_updater_ = std::make_unique<SelfUpdater>(
        SelfUpdater::Host{.db = daemon_.db(),
                          .events = supervisor_->events(),
                          .maintenance = supervisor_->GetMaintenanceService(),
                          .restart = daemon_.restart(),
                          .launcher_dir = paths::LauncherDir(),
                          .clock = daemon_.clock()});
    self_updater_->startLauncherSelfVersionPolling(ctx);
  }
  supervisor_->GetMaintenanceService().StartWatcher(ctx);
}

std::map<std::string, int> Supervision::GetRunningComponentPIDs() const {
  std::map<std::string, int> pids;
  const Supervisor* supervisor = GetSupervisor();
  if (!supervisor) return pids;
  for (const auto& status : supervisor->GetAllComponentStatus()) {
    if (status.pid > 0) pids[status.name] = status.pid;
  }
  return pids;
}

Result<Supervisor*> Supervision::requireSupervisor() const {
  if (stopped_for_reboot_) return Fail(Error(kErrStoppedForReboot));
  if (Supervisor* supervisor = GetSupervisor()) return supervisor;
  return Fail("supervisor not initialized");
}

Result<void> Supervision::CanRestartComponent(const std::string& name) const {
  const Supervisor& supervisor = *TRY(requireSupervisor());
  if (name == supervisor.GetMainComponentName()) return supervisor.CanRestart(name);
  return {};
}

Result<void> Supervision::RestartComponent(const std::string& name) {
  Supervisor& supervisor = *TRY(requireSupervisor());
  launcherlog::Info("[Daemon] Restart requested for component: {}", name);
  if (name == supervisor.GetMainComponentName()) return supervisor.RequestRestart(name);
  TRY(restartSubComponent(supervisor, name), "failed to restart {}", name);
  return {};
}

Result<void> Supervision::StopComponent(const std::string& name) {
  Supervisor& supervisor = *TRY(requireSupervisor());
  launcherlog::Info("[Daemon] Stop requested for component: {}", name);
  if (name != supervisor.GetMainComponentName()) {
    return supervisor.GetSubComponentManager().TriggerStop(name);
  }
  supervisor.EmitEvent(name, {.type = EventType::kStopRequested});
  return {};
}

void Supervision::stopComponents(const Context& ctx) {
  if (Supervisor* supervisor = GetSupervisor()) supervisor->Stop(ctx.WithTimeout(kStopTimeout));
}

bool Supervision::StopForReboot(const Context& ctx) {
  std::lock_guard lock(stop_mutex_);
  if (!ever_published_) {
    launcherlog::Info("[reboot] No supervisor running, ready for reboot");
    return false;
  }
  // From here on nothing starts a component, and a later preparation puts off their return.
  stopped_for_reboot_ = true;
  if (resumption_) resumption_->Cancel();
  launcherlog::Info("[reboot] Stopping supervisor for reboot...");
  stopComponents(ctx);
  launcherlog::Info("[reboot] Supervisor stopped, ready for reboot");
  const Duration wait = RebootWait();
  resumption_ =
      resumptions_.Go(daemon_.ctx(), [this, wait](const Context& ctx) { resumeAfter(ctx, wait); });
  return true;
}

// The supervisor cannot start again once stopped, so a new one takes its place, made as at
// korvend's start.
void Supervision::resumeAfter(const Context& ctx, Duration wait) {
  if (Timer timer(daemon_.clock(), wait); WaitAny(ctx, timer) == 0) return;
  {
    std::lock_guard creation(creation_mutex_);
    if (ctx.Done()) return;
    launcherlog::Warn(
        "[reboot] No reboot followed the preparation within {}; starting the "
        "components again",
        wait);
    // Outside stop_mutex_, since their tasks may ask for it. A preparation meanwhile leaves them
    // stopped, for the next try.
    stopServices();
    std::lock_guard stop(stop_mutex_);
    if (ctx.Done()) return;
    retire();
    stopped_for_reboot_ = false;
  }
  if (auto resumed = Resume(); !resumed && !ctx.Done()) {
    launcherlog::Error("[reboot] Failed to start the components again: {}", resumed.error());
  }
}

// What uses the supervisor, save its components. Once more does nothing.
void Supervision::stopServices() {
  if (!supervisor_) return;
  if (appliance_upgrade_) appliance_upgrade_->Stop();
  supervisor_->GetMaintenanceService().Stop();
  self_updater_.reset();
  if (versions_) versions_->Stop();
}

// The streams keep what its queues still hold, and follow the next supervisor.
void Supervision::retire() {
  streams_.Retire();
  published_ = nullptr;
  published_versions_ = nullptr;
  published_upgrade_ = nullptr;
  // Long past what any request takes.
  const Instant now = daemon_.clock().Monotonic();
  std::erase_if(retired_, [now](const Retired& old) { return now - old.at >= kRetiredKept; });
  retired_.push_back({.at = now,
                      .appliance_upgrade = std::move(appliance_upgrade_),
                      .supervisor = std::move(supervisor_),
                      .versions = std::move(versions_),
                      .self_updater = std::move(self_updater_)});
}

void Supervision::Close() {
  resumptions_.Stop();
  if (supervisor_) {
    stopServices();
    std::lock_guard lock(stop_mutex_);
    stopComponents({});
  }
  streams_.Retire();
  versions_.reset();
  retired_.clear();
}

Result<void> Supervision::ReconcileConfigForUpgrade(const std::string& component,
                                                    const std::string& previous_software_dir,
                                                    const std::string& new_software_dir,
                                                    const std::string& new_data_dir) {
  daemon_.installer().ReconcileConfigForUpgrade(
      component, previous_software_dir, {.software = new_software_dir, .data = new_data_dir});
  return {};
}

Result<void> Supervision::RebuildConfigFile(const std::string& component) {
  const auto config = TRY(daemon_.db().GetInstalledConfig(), "failed to read config from database");
  if (!config || config->component != component) return Fail("no configuration found in database");
  return RebuildConfiguration(daemon_.ctx(), daemon_.installer(), *config);
}

}  // namespace tovak::daemon
