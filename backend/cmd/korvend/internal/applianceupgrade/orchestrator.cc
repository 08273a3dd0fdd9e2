/*
 * Applies pending upgrades one at a time. A watcher thread calls Tick every minute or when
 * notified; each pass first settles rows left in flight, then picks a pending row, claims it in
 * the store and hands it to the applier for its kind on another task. The store holds the phases,
 * while memory holds only the kinds found in flight at startup, and new work waits until these are
 * settled. A failed applier has its row deleted and wakes the watcher again.
 */
#include "backend/cmd/korvend/internal/applianceupgrade/orchestrator.h"

#include <algorithm>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/sync/timer.h"

namespace tovak::applianceupgrade {

Orchestrator::Orchestrator(Environment env, Gates gates, std::map<Kind, Applier> appliers)
    : env_(std::move(env)),
      gates_(std::move(gates)),
      appliers_(std::move(appliers)),
      reconciler_(env_, [this](const Kind& kind) { forgetStartupRecoveryRow(kind); }) {
  // This object has claimed nothing yet, so rows in flight now were left by an earlier run. They
  // are remembered by kind, and the reconciler's callback removes them one by one.
  auto rows = env_.store.ListInFlight();
  if (!rows) {
    launcherlog::Warn("[ApplianceUpgrade] Failed to snapshot startup recovery rows: {}",
                      rows.error());
    return;
  }
  for (const Row& row : *rows) startup_recovery_rows_.Lock()->insert(row.kind);
}

Result<bool> Orchestrator::Reconcile(const Context& ctx) {
  return reconciler_.Reconcile(ctx, startupRecoverySnapshot());
}

std::vector<Row> Orchestrator::startupRecoverySnapshot() {
  std::vector<Row> rows;
  for (const Kind& kind : startup_recovery_rows_.Get()) {
    if (auto row = env_.store.GetByKind(kind); !row) {
      // The kind stays in the set after a failed read, which holds back new upgrades until a later
      // pass can read it.
      launcherlog::Warn("[ApplianceUpgrade] Failed to read startup recovery row {}: {}", kind,
                        row.error());
    } else if (!*row || (*row)->phase == Phase::kPending) {
      forgetStartupRecoveryRow(kind);
    } else {
      rows.push_back(**row);
    }
  }
  return rows;
}

Result<bool> Orchestrator::reconcileStaleInFlight(const Context& ctx) {
  // Age goes by the wall clock, and a step of that must not take a row from a live applier.
  if (applying_.running() > 0) return false;
  auto rows = TRY(env_.store.ListInFlight());
  // The time is taken once, so all rows are judged against the same moment.
  std::erase_if(rows,
                [now = env_.clock.Now()](const Row& row) { return !inFlightStale(now, row); });
  if (rows.empty()) return false;
  launcherlog::Warn("[ApplianceUpgrade] Reconciling {} stale in-flight appliance upgrade row(s)",
                    rows.size());
  return reconciler_.Reconcile(ctx, rows);
}

void Orchestrator::StartWatcher(const Context& ctx) {
  watcher_.Go(ctx, [this](const Context& ctx) {
    Ticker tick(env_.clock, 60s);
    launcherlog::Info("[ApplianceUpgrade] Orchestrator watcher started");
    do {
      // Both signals are cleared before the pass, not after it, so a notification that arrives
      // during Tick starts another pass at once. The first pass runs without waiting, and a result
      // of 0 from WaitAny means the context is done.
      notify_.Take();
      tick.Take();
      Tick(ctx);
    } while (WaitAny(ctx, notify_, tick) != 0);
    launcherlog::Info("[ApplianceUpgrade] Orchestrator watcher stopped");
  });
}

// The watcher stops first, so that it cannot start an applier after the running ones have been
// stopped.
void Orchestrator::Stop() {
  watcher_.Stop();
  applying_.Stop();
}

void Orchestrator::Tick(const Context& ctx) {
  if (auto pass = startNext(ctx); !pass) launcherlog::Warn("[ApplianceUpgrade] {}", pass.error());
}

// True only when no row is in flight. Errors leave through TRY and end the pass, so doubt never
// starts an upgrade.
Result<bool> Orchestrator::recoverAndCheckIdle(const Context& ctx) {
  if (hasStartupRecoveryRows()) {
    const bool waiting = TRY(Reconcile(ctx), "Startup recovery failed");
    if (waiting || hasStartupRecoveryRows()) return false;
  }
  if (TRY(reconcileStaleInFlight(ctx), "Stale in-flight recovery failed")) return false;
  // Not AnyInFlight, to which a failed query is as good as an idle appliance.
  return TRY(env_.store.ListInFlight(), "Failed to check for in-flight rows").empty();
}

// While the gate is closed, only rows marked apply_now remain. The appliance core goes before the
// OS image if both remain; with the gate closed and only the OS image marked, the OS image is
// picked.
Result<std::optional<Kind>> Orchestrator::pick() {
  auto rows = TRY(env_.store.ListPending(), "Failed to list pending rows");
  if (!rows.empty() && !gates_.is_upgrade_allowed()) {
    std::erase_if(rows, [](const Row& row) { return !row.apply_now; });
  }
  if (rows.empty()) return std::nullopt;
  for (const char* kind : {kApplianceCore, kOSImage}) {
    if (std::ranges::count(rows, kind, &Row::kind) > 0) return kind;
  }
  return rows.front().kind;
}

Result<void> Orchestrator::startNext(const Context& ctx) {
  if (!TRY(recoverAndCheckIdle(ctx)) || gates_.any_component_upgrading()) return {};
  const auto kind = TRY(pick());
  if (!kind || ctx.Done()) return {};
  // Looked up before the claim, so that a kind without an applier does not leave a row stuck in
  // flight.
  auto applier = appliers_.find(*kind);
  if (applier == appliers_.end()) return Fail("No applier registered for kind {}", *kind);

  auto row = TRY(env_.store.Claim(*kind), "Failed to mark {} applying", *kind);
  // The row was no longer there to claim, having changed since pick() read it. The notification
  // brings a new pass at once.
  if (!row) {
    Notify();
    return {};
  }
  // The row is copied, but the applier is held by reference into appliers_, whose entries must
  // outlive the task.
  applying_.Go(ctx, [this, &apply = applier->second, row = *row](const Context& ctx) {
    if (auto applied = apply(ctx, row); !applied) fail(row.kind, applied.error());
  });
  return {};
}

// The event keeps the failure and its cause apart as message and details, while the log joins
// them. Deleting the row takes it out of flight, where it would hold up the other kind.
void Orchestrator::fail(const Kind& kind, const Error& failure) {
  const Cause* cause = failure.Detail<Cause>();
  launcherlog::Error("[ApplianceUpgrade] {}",
                     cause ? cause->error.Wrap(failure.message()) : failure);
  env_.Emit(Severity::kError, kind, failure.message(), cause ? cause->error.message() : "");
  if (auto deleted = env_.store.Delete(kind); !deleted) {
    launcherlog::Warn("[ApplianceUpgrade] Failed to delete failed row {}: {}", kind,
                      deleted.error());
  }
  Notify();  // The other kind may be waiting.
}

// If both reasons hold, the appliance's own upgrade is the one reported.
std::optional<std::string> Orchestrator::BlockedBy() {
  if (hasStartupRecoveryRows() || env_.store.AnyInFlight()) return "appliance_in_flight";
  if (gates_.any_component_upgrading()) return "component_upgrading";
  return std::nullopt;
}

Result<StatusResponse> Orchestrator::Status() {
  StatusResponse status;
  if (auto rows = TRY(env_.store.List()); !rows.empty()) status.upgrades = std::move(rows);
  status.apply_now = TRY(env_.store.GetApplyNowState(BlockedBy()));
  status.current_versions = env_.store.GetCurrentVersions();
  return status;
}

Result<ApplyNowResponse> Orchestrator::ApplyAvailableNow() {
  // With nothing to apply, the default response goes back. Otherwise the state is read after the
  // change, so the reply already reflects it.
  if (!TRY(env_.store.ApplyAvailableNow())) return ApplyNowResponse();
  auto state = TRY(env_.store.GetApplyNowState(BlockedBy()));
  return ApplyNowResponse{.status = ApplyNowResponse::kAccepted, .state = std::move(state)};
}

}  // namespace tovak::applianceupgrade
