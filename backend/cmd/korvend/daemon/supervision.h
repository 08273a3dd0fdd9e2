#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "backend/cmd/korvend/daemon/followers.h"
#include "backend/cmd/korvend/daemon/self_update.h"
#include "backend/cmd/korvend/daemon/version_tracker.h"
#include "backend/cmd/korvend/internal/applianceupgrade/service.h"
#include "backend/pkg/setup/service.h"
#include "backend/pkg/supervisor/supervisor.h"

namespace tovak::daemon {

class Daemon;

// The answer to restart and stop requests between a reboot preparation and the reboot.
inline constexpr ErrorKind kErrStoppedForReboot{"components are stopped for a reboot"};

// How long the components stay stopped after a reboot preparation, if no reboot comes:
// LAUNCHER_REBOOT_WAIT, else three minutes.
Duration RebootWait();

// The one supervisor of a process, and the services that run beside it. Two roads lead to its
// creation, the wizard's launch and the operating loop, and they may meet. Safe for any thread.
class Supervision final : private supervisor::ConfigReconciler {
 public:
  explicit Supervision(Daemon& daemon) : daemon_(daemon) {}

  // Creates the supervisor if need be, and waits until the main component runs. If that fails to
  // start, it is supervised all the same.
  Result<void> EnterOperatingMode(const supervisor::ProgressFunc& progress);
  // The same without the progress, for the loop.
  Result<void> Resume();

  // Null at first, and again for a moment when the components come back after a reboot that did
  // not follow; then a new one. What it returns stays valid until Close.
  supervisor::Supervisor* GetSupervisor() const { return published_; }
  // The open event streams. Each supervisor is handed to them before it starts a component.
  Followers& streams() { return streams_; }
  // Null without a supervisor. Valid until Close, as GetSupervisor's.
  VersionTracker* versions() const { return published_versions_; }
  // Null without a supervisor, and in a container.
  applianceupgrade::Service* appliance_upgrade() const { return published_upgrade_; }

  // A refusal by the main component's state machine is of supervisor::kErrRestartNotPossible;
  // one while the components are stopped for a reboot of kErrStoppedForReboot.
  Result<void> CanRestartComponent(const std::string& name) const;
  // These two return once the request is queued.
  Result<void> RestartComponent(const std::string& name);
  Result<void> StopComponent(const std::string& name);

  // Ends every component ahead of a reboot, and returns once no process is left. If the machine is
  // still up RebootWait() after the latest such call, the supervisor starts again as it does when
  // korvend starts. False when there was no supervisor to stop.
  bool StopForReboot(const Context& ctx);
  // That, and the services. The daemon's context must be done, and the callers of the first two
  // methods gone.
  void Close();

 private:
  struct RunSettings {
    setup::ComponentSchema schema;
    supervisor::MainComponentConfig main;
  };

  Result<RunSettings> resolveRunSettings() const;
  Result<void> initializeSupervisor(const RunSettings& settings,
                                    const supervisor::ProgressFunc& progress);
  void createSupervisor(const RunSettings& settings);
  void initApplianceUpgrade();
  void healConstants(const std::string& name);
  void startSupervisionServices();
  std::map<std::string, int> GetRunningComponentPIDs() const;
  Result<supervisor::Supervisor*> requireSupervisor() const;
  void stopComponents(const Context& ctx);
  void resumeAfter(const Context& ctx, Duration wait);
  void stopServices();
  void retire();

  Result<void> ReconcileConfigForUpgrade(const std::string& component,
                                         const std::string& previous_software_dir,
                                         const std::string& new_software_dir,
                                         const std::string& new_data_dir) override;
  Result<void> RebuildConfigFile(const std::string& component) override;

  // A supervisor and the services that run beside it, given up after a reboot that did not
  // follow. A request that took it just before may still use it for a moment, so it is kept,
  // stopped, for some minutes.
  struct Retired {
    Instant at;
    std::unique_ptr<applianceupgrade::Service> appliance_upgrade;
    std::unique_ptr<supervisor::Supervisor> supervisor;
    std::unique_ptr<VersionTracker> versions;
    std::unique_ptr<SelfUpdater> self_updater;
  };

  Daemon& daemon_;
  // Held until the main component's first start has ended. Taken before stop_mutex_.
  std::mutex creation_mutex_;
  // Held while the components are stopped, and while a supervisor is created or given up.
  std::mutex stop_mutex_;
  bool ever_published_ = false;              // Under stop_mutex_.
  std::optional<CancelContext> resumption_;  // Under stop_mutex_.
  std::atomic<bool> stopped_for_reboot_ = false;
  // Outlives the supervisor, whose maintenance service asks it. Close has joined its tasks by then.
  std::unique_ptr<applianceupgrade::Service> appliance_upgrade_;
  std::unique_ptr<supervisor::Supervisor> supervisor_;
  std::atomic<supervisor::Supervisor*> published_ = nullptr;
  std::atomic<VersionTracker*> published_versions_ = nullptr;
  std::atomic<applianceupgrade::Service*> published_upgrade_ = nullptr;
  std::unique_ptr<VersionTracker> versions_;
  std::unique_ptr<SelfUpdater> self_updater_;
  Followers streams_;
  std::vector<Retired> retired_;
  TaskGroup resumptions_;
};

}  // namespace tovak::daemon
