// Upgrades of the appliance itself: of its programs, through corrin, and of its OS, through vozida.
//
//   UpdatePoller ─▶ Downloader ─▶ pending row ─▶ Orchestrator ─▶ Applier
//                                                  ⋯ restart or reboot ⋯ ─▶ Reconciler ─▶ event

#pragma once

#include "backend/cmd/korvend/internal/applianceupgrade/discovery.h"
#include "backend/cmd/korvend/internal/applianceupgrade/orchestrator.h"
#include "backend/pkg/db/db.h"

namespace tovak::applianceupgrade {

// Call SeedCurrentVersions, StartWatcher and StartPolling once each, in this order. All else is
// safe for any thread at any time.
class Service {
 public:
  // What they refer to must last until Stop.
  struct Dependencies {
    db::Database& db;
    supervisor::Events& events;
    Upstream upstream;
    Gates gates;
    // Makes korvend exit so that corrin promotes the bundle. It must not wait for Stop.
    std::function<Result<void>()> signal_core_update;
    vozidaclient::VozidaJSONFunc vozida;
    Layout layout;
    Clock& clock = SystemClock();
  };

  // Starts no task.
  explicit Service(Dependencies deps);

  // Learns the installed versions from corrin's manifest and from vozida, on a task of its own.
  void SeedCurrentVersions();
  // Waits for those versions, settles what the previous run left in flight as far as that can be
  // told, and from then on applies the upgrades that fall due.
  void StartWatcher(const Context& ctx);
  void StartPolling(const Context& ctx);
  // Cancels and joins every task.
  void Stop();

  // Holds back the components' upgrades while the appliance's is in flight.
  supervisor::ApplianceUpgradeGate& gate() { return store_; }

  Result<StatusResponse> Status() { return orchestrator_.Status(); }
  Result<ApplyNowResponse> ApplyAvailableNow() { return orchestrator_.ApplyAvailableNow(); }
  // Has the watcher look now, not at its next tick.
  void Notify() { orchestrator_.Notify(); }

 private:
  void seedApplianceCoreVersion();
  void seedOSImageVersion(const Context& ctx);
  void waitForSeed(const Context& ctx);
  void importStagedApplianceCoreHash();
  void startPoller(const Context& ctx, const ReleaseChannel& channel);

  Store store_;
  const Environment env_;
  const Upstream upstream_;
  Orchestrator orchestrator_;
  Signal seed_done_;
  TaskGroup tasks_;
};

}  // namespace tovak::applianceupgrade
