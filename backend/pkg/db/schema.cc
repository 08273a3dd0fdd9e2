/*
 * Creates the database tables and brings files with older layouts up to the current columns.
 * InitSchema first runs a script that creates whatever is missing, then walks a list of migration
 * steps, each in its own transaction. A step compares the columns it names with those the table
 * has and alters only what differs, so the whole can be repeated at every open. Nothing records
 * which steps have run.
 */
#include "backend/pkg/db/schema.h"

#include "backend/pkg/launcherlog/launcherlog.h"

namespace tovak::db {
namespace {

// IF NOT EXISTS makes the script repeatable, but it also leaves an existing table just as it is. A
// column added here therefore needs a step in runMigrations too, or older files will lack it; a
// changed CHECK or default does not reach them at all. CHECK (id = 1) on a primary key limits a
// table to a single row.
constexpr char kSchema[] = R"sql(
-- The main component family that the appliance was scoped to, once and for good.
CREATE TABLE IF NOT EXISTS installation_identity (
  id        INTEGER PRIMARY KEY CHECK (id = 1),
  scope     TEXT NOT NULL CHECK (scope IN ('ovix', 'qg', 'brenlo')),
  scoped_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  source    TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS launcher_state (
  key        TEXT PRIMARY KEY,
  value      TEXT,
  updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);

-- Rows of source 'fsm' are the event history: action is their message and scope their severity.
CREATE TABLE IF NOT EXISTS audit_log (
  id        INTEGER PRIMARY KEY AUTOINCREMENT,
  timestamp TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  action    TEXT NOT NULL,
  scope     TEXT NOT NULL,
  component TEXT,
  version   TEXT,
  details   TEXT,
  source    TEXT,
  code      TEXT
);

-- Versions and hashes of what the upgrades have applied.
CREATE TABLE IF NOT EXISTS managed_values (
  key        TEXT PRIMARY KEY,
  value      BLOB NOT NULL,
  value_type TEXT NOT NULL,
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  source     TEXT
);

-- The main component (type 'main') and its sub-components ('sub').
CREATE TABLE IF NOT EXISTS managed_components (
  name              TEXT PRIMARY KEY,
  type              TEXT NOT NULL,
  package_name      TEXT NOT NULL,
  mode              TEXT NOT NULL,
  desired_version   TEXT,
  installed_version TEXT,
  installed_hash    TEXT,
  docker_digest     TEXT,
  install_path      TEXT,
  installed_at      TIMESTAMP,
  status            TEXT NOT NULL DEFAULT 'not_installed',
  pid               INTEGER DEFAULT 0,
  started_at        TIMESTAMP,
  restarts          INTEGER DEFAULT 0,
  last_error        TEXT,
  last_health_check TIMESTAMP,
  health_status     TEXT DEFAULT 'unknown',
  environment_json  TEXT
);
CREATE INDEX IF NOT EXISTS idx_managed_components_status ON managed_components(status);

CREATE TABLE IF NOT EXISTS component_schemas (
  component   TEXT NOT NULL,
  version     TEXT NOT NULL,
  hash        TEXT NOT NULL,
  schema_yaml TEXT NOT NULL,
  cached_at   TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (component, version, hash)
);

CREATE TABLE IF NOT EXISTS maintenance_config (
  id                       INTEGER PRIMARY KEY CHECK (id = 1),
  enabled                  BOOLEAN NOT NULL DEFAULT 1,
  schedule_json            TEXT DEFAULT '[{"days":[0],"start":"02:00","end":"04:00"}]',
  manual_mode_active       BOOLEAN NOT NULL DEFAULT 0,
  manual_mode_activated_at TIMESTAMP,
  updated_at               TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);

-- The wizard's saved progress, by its top-level keys: each value is the JSON of one part, so that a
-- save rewrites only what it names. Older builds kept it whole in launcher_state.
CREATE TABLE IF NOT EXISTS wizard_progress_parts (
  part  TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

-- Upgrades in progress, which must outlive the restart or reboot that they cause.
CREATE TABLE IF NOT EXISTS appliance_upgrades (
  kind                   TEXT PRIMARY KEY,
  version                TEXT NOT NULL,
  sha256                 TEXT,
  build_id               TEXT,
  bundle_path            TEXT NOT NULL,
  phase                  TEXT NOT NULL
                         CHECK (phase IN ('pending', 'applying', 'restarting', 'rebooting')),
  apply_now              BOOLEAN NOT NULL DEFAULT 0,
  apply_now_requested_at TIMESTAMP,
  message                TEXT,
  discovered_at          TIMESTAMP NOT NULL,
  started_at             TIMESTAMP,
  updated_at             TIMESTAMP NOT NULL,
  expected_partition     TEXT,
  expected_build_id      TEXT
);
)sql";

enum class Change { kAdd, kDrop };

// The file has no version number: the columns present decide what is left to do.
struct Migration {
  Change change;
  // Table and column names are pasted into ALTER TABLE unquoted, so they must be plain identifiers
  // fixed in the code.
  std::string_view table;
  // Changed together in one transaction: either all of them or none.
  std::vector<std::string_view> columns;
  // Logged once per step, however many of its columns were changed.
  std::string_view summary;
};

// Returns whether there was anything to change.
Result<bool> migrateColumn(sqlite::Connection& sql, const Migration& step,
                           std::string_view column) {
  // The count is 0 or 1, as a table has no two columns of the same name. The comparison heeds
  // case, and a table that does not exist counts as lacking the column.
  bool present = TRY(sql.QueryRow("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?",
                                  {step.table, column}),
                     "failed to check for {} column", column)
                     .Bool(0);
  // Nothing to do if a column to add is present (true == true) or one to drop is absent (false ==
  // false). Past this line `present` alone tells the cases apart: a present column is to be
  // dropped, an absent one to be added.
  if (present == (step.change == Change::kAdd)) return false;
  if (present) {
    // SQL parameters can stand only for values, not for names, hence the formatted statement.
    TRY(sql.Exec(fmt::format("ALTER TABLE {} DROP COLUMN {}", step.table, column)),
        "failed to drop {} column", column);
  } else {
    // Added as TEXT without a default, so existing rows read NULL there. A column of another type,
    // or one that is NOT NULL, would need more than this step offers.
    TRY(sql.Exec(fmt::format("ALTER TABLE {} ADD COLUMN {} TEXT", step.table, column)),
        "failed to add {} column", column);
  }
  return true;
}

// Runs the steps in order and stops at the first failure. Steps committed before it stay, and the
// next open finds them done and resumes at the one that failed.
Result<void> runMigrations(sqlite::Connection& sql) {
  const Migration steps[] = {
      {Change::kAdd,
       "managed_components",
       {"docker_digest"},
       "Added docker_digest column to managed_components"},
      {Change::kAdd,
       "appliance_upgrades",
       {"expected_partition", "expected_build_id"},
       "Added expected_partition and expected_build_id columns to appliance_upgrades"},
      {Change::kDrop,
       "appliance_upgrades",
       {"signature_path"},
       "Dropped signature_path column from appliance_upgrades"},
      {Change::kAdd, "audit_log", {"code"}, "Added code column to audit_log"},
  };
  for (const Migration& step : steps) {
    bool changed = false;
    TRY(sql.Transaction([&]() -> Result<void> {
      // If only expected_build_id is missing, the first column yields false and the second true,
      // so the step still counts as changed.
      for (std::string_view column : step.columns) changed |= TRY(migrateColumn(sql, step, column));
      return {};
    }));
    // Reached only after the commit, so a step that was rolled back is never logged as done.
    if (changed) launcherlog::Info("Migration: {}", step.summary);
  }
  return {};
}

}  // namespace

Result<void> InitSchema(sqlite::Connection& sql) {
  // Must come before the migrations, whose ALTER TABLE statements need the tables to exist. On a
  // new file it already creates every column, so the steps then find nothing to do.
  TRY(sql.ExecScript(kSchema));
  return runMigrations(sql);
}

}  // namespace tovak::db
