#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "backend/cmd/korvend/daemon/self_update.h"
#include "backend/cmd/korvend/daemon/version_tracker.h"
#include "backend/cmd/korvend/internal/applianceupgrade/service.h"
#include "backend/pkg/setup/service.h"
#include "backend/pkg/supervisor/supervisor.h"

namespace tovak::daemon {

class Daemon;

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

  // Null at first; never replaced.
  supervisor::Supervisor* GetSupervisor() const { return published_; }
  // Only once there is a supervisor.
  VersionTracker& versions() { return *versions_; }
  // Null without a supervisor, and in a container.
  applianceupgrade::Service* appliance_upgrade() const {
    return GetSupervisor() ? appliance_upgrade_.get() : nullptr;
  }

  // A refusal by the main component's state machine is of supervisor::kErrRestartNotPossible.
  Result<void> CanRestartComponent(const std::string& name) const;
  // These two return once the request is queued.
  Result<void> RestartComponent(const std::string& name);
  Result<void> StopComponent(const std::string& name);

  // Ends every component, for good. No caller returns while a process is left.
  void StopComponents(const Context& ctx);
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

  Result<void> ReconcileConfigForUpgrade(const std::string& component,
                                         const std::string& previous_software_dir,
                                         const std::string& new_software_dir,
                                         const std::string& new_data_dir) override;
  Result<void> RebuildConfigFile(const std::string& component) override;

  Daemon& daemon_;
  std::mutex creation_mutex_;  // Held until the main component's first start has ended.
  std::mutex stop_mutex_;
  // Outlives the supervisor, whose maintenance service asks it. Close has joined its tasks by then.
  std::unique_ptr<applianceupgrade::Service> appliance_upgrade_;
  std::unique_ptr<supervisor::Supervisor> supervisor_;
  std::atomic<supervisor::Supervisor*> published_ = nullptr;
  std::optional<VersionTracker> versions_;
  std::optional<SelfUpdater> self_updater_;
};

}  // namespace tovak::daemon
