// What must outlive the restart or reboot that an upgrade causes, and the versions installed now.

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backend/cmd/korvend/internal/applianceupgrade/records.h"
#include "backend/pkg/supervisor/maintenance/maintenance.h"
#include "base/sqlite/sqlite.h"

namespace tovak::applianceupgrade {

// Three rules keep its users consistent, across restarts too: there is one row for each kind; every
// move between phases is a compare-and-set; and no pending row is written while any row is in
// flight or armed. Safe for any thread. Lists are ordered by kind.
class Store final : public supervisor::ApplianceUpgradeGate {
 public:
  Store(sqlite::Connection& sql, std::string cache_dir, Clock& clock)
      : sql_(sql), cache_dir_(std::move(cache_dir)), clock_(clock) {}

  // Makes a download the pending row of its kind, and removes the file of the row it replaces.
  // False, with nothing changed, while PendingWritesBlocked.
  Result<bool> Upsert(const Row& row);
  Result<bool> PendingWritesBlocked();

  Result<std::vector<Row>> List();
  Result<std::vector<Row>> ListInFlight();
  Result<std::vector<Row>> ListPending();
  Result<std::optional<Row>> GetByKind(const Kind& kind);
  // False also when the query fails.
  bool AnyInFlight() override;

  // Moves the row from pending to applying and returns it as it then is, which may be newer than
  // what the caller has listed. None when it was not pending.
  Result<std::optional<Row>> Claim(const Kind& kind);
  // False when the row is not in phase `from`.
  Result<bool> UpdatePhase(const Kind& kind, Phase from, Phase to, std::string_view message);
  // Neither minds that there is no row.
  Result<void> SetExpectations(const Kind& kind, std::string_view partition,
                               std::string_view build_id);
  Result<void> Delete(const Kind& kind);

  // Arms every pending row, for good. False when there is none.
  Result<bool> ApplyAvailableNow();
  Result<ApplyNowState> GetApplyNowState(std::optional<std::string> blocked_by);

  // What is not known, or cannot be read, is empty.
  CurrentVersions GetCurrentVersions();
  std::string ApplianceCoreHash();
  // An empty value leaves the stored one.
  Result<void> PersistApplianceCoreHash(std::string_view sha256);
  Result<void> PersistApplianceCoreInstalled(std::string_view sha256, std::string_view version);
  Result<void> PersistOSImageVersion(std::string_view version);

 private:
  Result<std::vector<Row>> listWhere(std::string_view condition, const sqlite::Params& params = {});
  std::string readManagedValue(std::string_view key);
  Result<void> writeManagedValue(std::string_view key, std::string_view value,
                                 std::string_view source);
  // To the second, as CURRENT_TIMESTAMP is, but of the clock by which rows are judged stale.
  Time timestamp() const { return Time::Unix(clock_.Now().unix_seconds()); }

  sqlite::Connection& sql_;
  const std::string cache_dir_;
  Clock& clock_;
};

}  // namespace tovak::applianceupgrade
