/*
 * Keeps upgrade rows and installed versions in two SQLite tables. A download enters
 * appliance_upgrades through Upsert as pending, may be armed by ApplyAvailableNow, is taken by
 * Claim, moves on through UpdatePhase and leaves by Delete. Conditions inside the SQL statements
 * and transactions guard these steps, so callers need no lock of their own for them. The row
 * readers share listWhere and scanRow, and the installed versions and the hash go through one pair
 * of helpers on managed_values.
 */
#include "backend/cmd/korvend/internal/applianceupgrade/store.h"

#include "backend/cmd/korvend/internal/applianceupgrade/files.h"

namespace tovak::applianceupgrade {
namespace {

constexpr char kApplianceCoreVersionKey[] = "appliance_core_version";
constexpr char kApplianceCoreHashKey[] = "appliance_core_apk_sha256";
constexpr char kOSImageVersionKey[] = "os_image_version";

// scanRow reads the cells by their position in this list, so a column added or moved here must be
// added or moved there as well: phase is cell 5, expected_build_id cell 13.
constexpr char kColumns[] =
    "kind, version, sha256, build_id, bundle_path, phase, apply_now, apply_now_requested_at, "
    "message, discovered_at, started_at, updated_at, expected_partition, expected_build_id";

Result<Row> scanRow(const sqlite::Row& cells) {
  auto phase = json::FromName<Phase>(cells.Text(5));
  // One row with an unknown phase fails the whole listing, rather than being left out of it
  // unnoticed.
  if (!phase) return Fail("unknown upgrade phase {}", cells.Text(5));
  Row row{.kind = cells.Text(0),
          .version = cells.Text(1),
          .sha256 = cells.Text(2),
          .build_id = cells.Text(3),
          .bundle_path = cells.Text(4),
          .phase = *phase,
          .apply_now = cells.Bool(6),
          .message = cells.Text(8),
          .expected_partition = cells.Text(12),
          .expected_build_id = cells.Text(13)};
  row.apply_now_requested_at = TRY(cells.Timestamp(7));
  row.discovered_at = TRY(cells.Timestamp(9));
  row.started_at = TRY(cells.Timestamp(10));
  row.updated_at = TRY(cells.Timestamp(11));
  return row;
}

}  // namespace

Result<bool> Store::Upsert(const Row& row) {
  bool stored = false;
  std::optional<Row> replaced;
  TRY(sql_.Transaction([&]() -> Result<void> {
    // Checked inside the transaction, so no row can be armed or claimed between the check and the
    // insert. Leaving here keeps `stored` false and `replaced` empty, so no file is removed
    // either.
    if (TRY(PendingWritesBlocked())) return {};
    replaced = TRY(GetByKind(row.kind));
    // REPLACE drops the old row, so the columns not named here, such as started_at and the
    // expectations, start afresh. The phase and message of the argument are ignored. discovered_at
    // keeps fractions of a second, updated_at does not.
    TRY(sql_.Exec(
        "INSERT OR REPLACE INTO appliance_upgrades "
        "(kind, version, sha256, build_id, bundle_path, phase, message, discovered_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, 'pending', '', ? || '+00:00', ?)",
        {row.kind, row.version, row.sha256, row.build_id, row.bundle_path, clock_.Now(),
         timestamp()}));
    stored = true;
    return {};
  }));
  // Runs after the commit, so a transaction that fails leaves the old row with its file. The same
  // path offered again is the file now in use and must stay.
  if (replaced && !replaced->bundle_path.empty() && replaced->bundle_path != row.bundle_path) {
    cleanupSupersededCachePath(cache_dir_, replaced->bundle_path);
  }
  return stored;
}

Result<bool> Store::PendingWritesBlocked() {
  // Bool turns the count into "at least one". A single armed row, though still pending, blocks
  // writes for every kind and not just its own.
  return TRY(sql_.QueryRow("SELECT COUNT(*) FROM appliance_upgrades "
                           "WHERE phase != 'pending' OR apply_now = 1"))
      .Bool(0);
}

Result<std::vector<Row>> Store::listWhere(std::string_view condition,
                                          const sqlite::Params& params) {
  // The condition becomes part of the SQL text, so pass only fixed text in it and hand values over
  // as parameters.
  const std::string query =
      fmt::format("SELECT {} FROM appliance_upgrades {} ORDER BY kind", kColumns, condition);
  const auto found = TRY(sql_.Query(query, params));
  std::vector<Row> rows;
  for (const sqlite::Row& cells : found) rows.push_back(TRY(scanRow(cells)));
  return rows;
}

Result<std::vector<Row>> Store::List() { return listWhere(""); }
Result<std::vector<Row>> Store::ListInFlight() { return listWhere("WHERE phase != 'pending'"); }
Result<std::vector<Row>> Store::ListPending() { return listWhere("WHERE phase = 'pending'"); }

Result<std::optional<Row>> Store::GetByKind(const Kind& kind) {
  auto rows = TRY(listWhere("WHERE kind = ?", {kind}));
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

bool Store::AnyInFlight() {
  // Unlike PendingWritesBlocked, this leaves out a row that is armed but still pending.
  auto count = sql_.QueryRow("SELECT COUNT(*) FROM appliance_upgrades WHERE phase != 'pending'");
  return count && count->Bool(0);
}

Result<std::optional<Row>> Store::Claim(const Kind& kind) {
  std::optional<Row> claimed;
  TRY(sql_.Transaction([&]() -> Result<void> {
    // The phase change and the read share a transaction, so the row returned is the one claimed.
    // Of two claims the second finds the phase already 'applying', changes nothing and gets an
    // empty result.
    if (!TRY(UpdatePhase(kind, Phase::kPending, Phase::kApplying, ""))) return {};
    claimed = TRY(GetByKind(kind));
    return {};
  }));
  return claimed;
}

Result<bool> Store::UpdatePhase(const Kind& kind, Phase from, Phase to, std::string_view message) {
  // The phase test and the change are one statement, which makes the compare-and-set atomic.
  // started_at is set by the first move to 'applying' and kept from then on; for other phases the
  // CASE yields NULL, so an unset time stays unset.
  auto outcome =
      TRY(sql_.Exec("UPDATE appliance_upgrades SET phase = ?1, message = ?2, updated_at = ?3, "
                    "started_at = COALESCE(started_at, CASE ?1 WHEN 'applying' THEN ?3 END) "
                    "WHERE kind = ?4 AND phase = ?5",
                    {json::NameOf(to), message, timestamp(), kind, json::NameOf(from)}));
  return outcome.changes > 0;
}

Result<void> Store::SetExpectations(const Kind& kind, std::string_view partition,
                                    std::string_view build_id) {
  TRY(
      sql_.Exec("UPDATE appliance_upgrades "
                "SET expected_partition = ?, expected_build_id = ?, updated_at = ? WHERE kind = ?",
                {partition, build_id, timestamp(), kind}));
  return {};
}

Result<void> Store::Delete(const Kind& kind) {
  TRY(sql_.Exec("DELETE FROM appliance_upgrades WHERE kind = ?", {kind}));
  return {};
}

Result<bool> Store::ApplyAvailableNow() {
  // COALESCE keeps the time of the first request when the call is repeated. Rows armed before
  // still match, so a repeated call also returns true.
  auto outcome = TRY(sql_.Exec(
      "UPDATE appliance_upgrades SET apply_now = 1, updated_at = ?1, "
      "apply_now_requested_at = COALESCE(apply_now_requested_at, ?1) WHERE phase = 'pending'",
      {timestamp()}));
  return outcome.changes > 0;
}

Result<ApplyNowState> Store::GetApplyNowState(std::optional<std::string> blocked_by) {
  // A claimed row keeps apply_now, so the state stays armed while the upgrade is applied, until
  // the row is deleted.
  const auto armed = TRY(listWhere("WHERE apply_now = 1"));
  ApplyNowState state{.armed = !armed.empty(), .blocked_by = std::move(blocked_by)};
  for (const Row& row : armed) {
    state.captured_kinds.push_back(row.kind);
    const Time requested = row.apply_now_requested_at;
    // A zero time stands for "not recorded" and would otherwise win as the earliest.
    if (requested.IsZero()) continue;
    // Keeps the earliest request: of 10:05 and 10:02 it reports 10:02. The first row is compared
    // with itself.
    state.requested_at = std::min(requested, state.requested_at.value_or(requested));
  }
  return state;
}

CurrentVersions Store::GetCurrentVersions() {
  return {.os_image = readManagedValue(kOSImageVersionKey),
          .appliance_core = readManagedValue(kApplianceCoreVersionKey)};
}

std::string Store::ApplianceCoreHash() { return readManagedValue(kApplianceCoreHashKey); }

Result<void> Store::PersistApplianceCoreHash(std::string_view sha256) {
  return writeManagedValue(kApplianceCoreHashKey, sha256, kApplianceCore);
}

Result<void> Store::PersistApplianceCoreInstalled(std::string_view sha256,
                                                  std::string_view version) {
  // One transaction for both values, so a failure cannot leave a new hash beside the old version.
  return sql_.Transaction([&]() -> Result<void> {
    TRY(PersistApplianceCoreHash(sha256));
    return writeManagedValue(kApplianceCoreVersionKey, version, kApplianceCore);
  });
}

Result<void> Store::PersistOSImageVersion(std::string_view version) {
  return writeManagedValue(kOSImageVersionKey, version, kOSImage);
}

std::string Store::readManagedValue(std::string_view key) {
  auto row = sql_.QueryRow("SELECT value FROM managed_values WHERE key = ?", {key});
  // A missing key and a failed query both give an empty string, so callers cannot tell them apart.
  return row ? row->Text(0) : "";
}

Result<void> Store::writeManagedValue(std::string_view key, std::string_view value,
                                      std::string_view source) {
  // Reports success without writing, so an unknown value does not wipe a known one.
  if (value.empty()) return {};
  // updated_at comes from SQLite's own clock here, not from clock_, so a test's clock does not
  // move it.
  TRY(sql_.Exec(
      "INSERT OR REPLACE INTO managed_values (key, value, value_type, source, updated_at) "
      "VALUES (?, ?, 'string', ?, datetime('now'))",
      {key, value, source}));
  return {};
}

}  // namespace tovak::applianceupgrade
