// Finds out what became of an upgrade while korvend was not running: from corrin's result file, or
// from the slot that vozida has booted. The outcome becomes an event, and the row is deleted.

#pragma once

#include <functional>
#include <span>

#include "backend/cmd/korvend/internal/applianceupgrade/environment.h"

namespace tovak::applianceupgrade {

// Whether a row has been in its phase for longer than that can take.
bool inFlightStale(Time now, const Row& row);

// For one thread at a time. Events precede the deletion, so an outcome may be told twice but is
// never lost.
class Reconciler {
 public:
  // `forget_kind` hears of every row that is settled.
  Reconciler(Environment env, std::function<void(const Kind&)> forget_kind)
      : env_(std::move(env)), forget_kind_(std::move(forget_kind)) {}

  // True while the outcome of some row cannot be told yet. An error leaves the rest for later.
  Result<bool> Reconcile(const Context& ctx, std::span<const Row> rows);

 private:
  enum class Verdict {
    kDecided,  // And reported.
    kWaiting,
    kIgnored,  // Its kind does not use its phase.
  };

  Result<Verdict> reconcileRow(const Context& ctx, const Row& row);
  Result<Verdict> dispatchRow(const Context& ctx, const Row& row);
  Result<Verdict> reconcileApplianceCore(const Row& row);
  void reportApplianceCoreResult(const manifest::UpdateResult& result, const Row& row);
  Verdict reconcileOSImage(const Context& ctx, const Row& row);
  void reconcileOSImageExpectations(const std::string& partition, const std::string& build_id,
                                    const Row& row);
  void reconcileOSImageLegacy(const std::string& build_id, const Row& row);
  void reportOSImageUpgraded(const Row& row, std::string details);
  Verdict reportFailure(const Row& row, std::string message, std::string details);

  // None for a file that holds only null.
  Result<std::optional<manifest::UpdateResult>> readApplianceCoreResult();
  void discardResultFile(std::string_view what);
  Result<void> deleteTerminal(const Kind& kind);
  Result<void> deleteNoRowResultFile();

  const Environment env_;
  const std::function<void(const Kind&)> forget_kind_;
};

}  // namespace tovak::applianceupgrade
