// Decides when a downloaded upgrade is applied: one at a time, never beside a component's, only in
// a maintenance window unless the operator has armed it, and the appliance core before the OS.

#pragma once

#include <map>
#include <set>

#include "backend/cmd/korvend/internal/applianceupgrade/appliers.h"
#include "backend/cmd/korvend/internal/applianceupgrade/reconciler.h"
#include "base/sync/guarded.h"
#include "base/sync/signal.h"
#include "base/sync/task_group.h"

namespace tovak::applianceupgrade {

// What the component supervisor has to say.
struct Gates {
  std::function<bool()> is_upgrade_allowed = [] { return true; };
  std::function<bool()> any_component_upgrading = [] { return false; };
};

// Reconcile and Tick are for one thread at a time, which from StartWatcher on is the watcher. All
// else is safe for any thread.
class Orchestrator {
 public:
  // Rows that are in flight now were left by the previous run. Nothing starts until they are
  // settled.
  Orchestrator(Environment env, Gates gates, std::map<Kind, Applier> appliers);

  // Settles those rows. True while the outcome of one cannot be told yet.
  Result<bool> Reconcile(const Context& ctx);
  // Ticks at once, every minute, and when notified.
  void StartWatcher(const Context& ctx);
  void Notify() { notify_.Fire(); }
  // Recovers what is left over, and starts an applier if one is due. Does not wait for it.
  void Tick(const Context& ctx);
  // Cancels and joins the watcher and the applier.
  void Stop();

  Result<StatusResponse> Status();
  // Only arms the pending upgrades; the next tick starts one.
  Result<ApplyNowResponse> ApplyAvailableNow();
  std::optional<std::string> BlockedBy();

 private:
  std::vector<Row> startupRecoverySnapshot();
  bool hasStartupRecoveryRows() const { return !startup_recovery_rows_.Lock()->empty(); }
  void forgetStartupRecoveryRow(const Kind& kind) { startup_recovery_rows_.Lock()->erase(kind); }
  Result<bool> reconcileStaleInFlight(const Context& ctx);

  // These fail in the words of the warning that ends the pass.
  Result<bool> recoverAndCheckIdle(const Context& ctx);
  Result<std::optional<Kind>> pick();
  Result<void> startNext(const Context& ctx);

  void fail(const Kind& kind, const Error& failure);

  const Environment env_;
  const Gates gates_;
  const std::map<Kind, Applier> appliers_;
  Guarded<std::set<Kind>> startup_recovery_rows_;
  Reconciler reconciler_;
  Signal notify_;
  TaskGroup applying_;
  TaskGroup watcher_;
};

}  // namespace tovak::applianceupgrade
