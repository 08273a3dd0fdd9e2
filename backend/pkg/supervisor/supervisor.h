// Installs, starts, watches, restarts, upgrades and stops the main component and the sub-components
// that its package declares. Each has a state machine; fsm/transitions.cc is the place to start.
//
//   Supervisor supervisor({data_dir, software_dir}, package_service_url, db);
//   supervisor.SetLogProvider(&logs);
//   supervisor.ConfigureMainComponent(config);
//   supervisor.LoadSubComponentConfigs(SubComponentConfigsFromSchema(schema));
//   TRY(supervisor.Start(ctx));

#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/pkg/supervisor/install/installer.h"
#include "backend/pkg/supervisor/maintenance/maintenance.h"
#include "backend/pkg/supervisor/releases/main_versions.h"
#include "backend/pkg/supervisor/sub_component_manager.h"
#include "base/sync/signal.h"

namespace tovak::supervisor {

inline constexpr ErrorKind kErrRestartNotPossible{"restart not possible in current state"};

class LogWriterProvider {
 public:
  virtual ~LogWriterProvider() = default;

  // Fails for a name that is registered already. `parent` is empty for the main component.
  virtual Result<void> RegisterComponent(const std::string& name,
                                         const std::optional<LogConfig>& config,
                                         const std::string& parent) = 0;
  virtual std::shared_ptr<LogWriter> GetWriter(const std::string& name) = 0;
};

// Keeps the main component's configuration in step with its software.
class ConfigReconciler {
 public:
  virtual ~ConfigReconciler() = default;

  // Called with the new version in place, before the links are switched to it.
  virtual Result<void> ReconcileConfigForUpgrade(const std::string& component,
                                                 const std::string& previous_software_dir,
                                                 const std::string& new_software_dir,
                                                 const std::string& new_data_dir) = 0;
  // Writes the configuration file from the stored settings, after a reinstallation left none.
  virtual Result<void> RebuildConfigFile(const std::string& component) = 0;
};

// Takes one line of progress for the operator. May be empty.
using ProgressFunc = std::function<void(const std::string&)>;

// Safe for any thread. What it is given by reference or pointer must outlive it.
class Supervisor {
 public:
  using HTTPClientFactory = std::function<http::Client(Duration timeout)>;

  Supervisor(Layout layout, std::string package_service_url, db::Database& db,
             Clock& clock = SystemClock());
  ~Supervisor();

  // Configuration, all before Start.
  void SetHTTPClientFactory(HTTPClientFactory factory) {
    settings_.Lock()->http_client_factory = std::move(factory);
  }
  // For the polls of sub-component releases: the whole value of the Authorization header.
  void SetAuthHeaderProvider(TextProvider provider) {
    settings_.Lock()->auth_header_provider = std::move(provider);
  }
  void SetLogProvider(LogWriterProvider* provider) { settings_.Lock()->log_provider = provider; }
  void SetConfigReconciler(ConfigReconciler* reconciler) {
    settings_.Lock()->config_reconciler = reconciler;
  }
  void SetIPCSocketPath(std::string path) { settings_.Lock()->ipc_socket_path = std::move(path); }
  // Called once by Start, on its caller's thread, as soon as every state machine exists and before
  // any of them runs: a subscriber that joins then hears all that the components do, and a status
  // taken then is where they start from. Also called when Start fails before that point.
  void SetOnMachinesReady(std::function<void(Supervisor&)> hook) {
    settings_.Lock()->on_machines_ready = std::move(hook);
  }
  // A policy other than "automatic" and "coordinated" counts as "immediate".
  void SetMainComponent(std::string name, std::string_view upgrade_policy);
  void ConfigureMainComponent(MainComponentConfig config);
  void LoadSubComponentConfigs(const SubComponentConfigs& configs);

  // Begins to supervise, for as long as `ctx` lasts, and waits until the main component runs. When
  // that fails, supervision still goes on. Later calls do nothing.
  Result<void> Start(const Context& ctx, const ProgressFunc& progress = {});
  // After Start: starts the main component if it rests, and waits until it runs.
  Result<void> EnsureMainComponentRunning(const Context& ctx, const ProgressFunc& progress = {});
  // Watches for releases of those sub-components whose upgrade policy is "immediate".
  void StartSubComponentVersionPolling(const Context& ctx, Duration interval);
  // Takes in what a new version of the main component declares. None is ever dropped.
  void EnsureSubComponents(const SubComponentConfigs& configs);
  // For good. When it returns no process is left, however soon `ctx` ends, and every component
  // that had been started reads as stopped. Later calls do nothing.
  void Stop(const Context& ctx = {});

  // Queues an event, and drops one for an unknown component.
  void EmitEvent(const std::string& component, Event event);
  // Both fail with kErrRestartNotPossible.
  Result<void> CanRestart(const std::string& component) const;
  Result<void> RequestRestart(const std::string& component);

  // An unknown component is not installed, and has no machine.
  State GetComponentState(const std::string& component) const;
  ComponentFSM* GetComponentFSM(const std::string& component) const;
  bool IsMainComponentRunning() const;
  bool AnyComponentUpgrading() const;
  std::vector<ComponentStatus> GetAllComponentStatus() const;
  ComponentsStatusResponse GetFullComponentStatus() const;
  State GetSubComponentState(const std::string& name) const {
    return sub_components_.GetState(name);
  }
  SubComponentStatusInfo GetSubComponentStatus(const std::string& name) const {
    return sub_components_.GetStatusInfo(name);
  }
  std::vector<SubComponentStatusInfo> GetAllSubComponentStatus() const {
    return sub_components_.GetAllStatusInfo();
  }

  MainComponentConfig GetMainComponentConfig() const { return settings_.Lock()->main; }
  std::string GetMainComponentName() const { return settings_.Lock()->main.name; }
  std::string GetMainDisplayName() const { return settings_.Lock()->main.display_name; }
  std::string GetMainUpgradePolicy() const { return settings_.Lock()->main.upgrade_policy; }
  std::optional<SubComponentConfig> GetSubComponentConfigSnapshot(const std::string& name) const {
    return sub_components_.GetConfig(name);
  }
  LogWriterProvider* GetLogProvider() const { return settings_.Lock()->log_provider; }
  ConfigReconciler* GetConfigReconciler() const { return settings_.Lock()->config_reconciler; }

  // Subscriptions, the history, downloads and disk shortfalls.
  Events& events() { return events_; }
  // The main component's current and available builds, and upgrade requests.
  MainVersions& versions() { return versions_; }
  Installer& installer() { return installer_; }
  SubComponentManager& GetSubComponentManager() { return sub_components_; }
  MaintenanceService& GetMaintenanceService() { return maintenance_; }

  // For the state machines and their actions.
  Clock& clock() const { return clock_; }
  // Runs a task that Stop cancels and joins; from then on, none.
  void Go(TaskGroup::Task task) { tasks_.Go(std::move(task)); }
  void NoteRunning(const std::string& component);

 private:
  struct Settings {
    MainComponentConfig main;
    bool configured = false;
    std::string ipc_socket_path;
    LogWriterProvider* log_provider = nullptr;
    ConfigReconciler* config_reconciler = nullptr;
    HTTPClientFactory http_client_factory;
    TextProvider auth_header_provider;
    std::function<void(Supervisor&)> on_machines_ready;
  };
  struct Supervision {
    std::optional<Context> ctx;  // From Start on.
    std::unique_ptr<ComponentFSM> main;
  };

  Installer::Hooks installerHooks();
  std::string packageAuthHeader() const;
  std::vector<ComponentFSM*> machines() const;

  Result<void> levelSet(const Context& ctx, const ProgressFunc& progress);
  bool isMainComponentInstalled(const MainComponentConfig& config) const;
  ComponentFSM& createMainFSM(const Settings& settings);
  std::vector<ComponentFSM*> startNewSubComponentFSMs();
  void announceMachines();
  void eventLoop(const Context& ctx);
  void reconcileSubComponentsOnMainRunning();
  Result<void> awaitStartup(const Context& ctx, const ProgressFunc& progress);
  Result<void> waitForMainComponentRunning(const Context& ctx);
  void stopProcesses();
  void markHalted(State state);

  std::string watchedVersion(const std::string& name) const;
  void handleSubComponentNewVersion(const Context& ctx, const PackageMetadata& release);
  bool downloadAndInstallSubComponent(const Context& ctx, const PackageMetadata& release);

  db::Database& db_;
  Clock& clock_;
  Guarded<Settings> settings_;
  Events events_;
  Installer installer_;
  DownloadPacer pacer_;
  MainVersions versions_;
  SubComponentManager sub_components_;
  Guarded<Supervision> supervision_;
  Signal main_running_;
  Signal stopped_;
  Signal announced_;

  TaskGroup machine_tasks_;
  TaskGroup tasks_;
  // Its triggers use all of the above.
  MaintenanceService maintenance_;
};

}  // namespace tovak::supervisor
