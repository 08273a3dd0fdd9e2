#include "backend/pkg/db/db.h"

#include "backend/pkg/db/schema.h"
#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::db {
namespace {

// The first column of the first row; empty when there is no row.
Result<std::string> findText(sqlite::Connection& sql, std::string_view query,
                             const sqlite::Params& params) {
  auto row = TRY(sql.FindRow(query, params));
  return row ? row->Text(0) : "";
}

Result<std::string> mainComponentColumn(sqlite::Connection& sql, std::string_view column,
                                        std::string_view name) {
  auto query =
      fmt::format("SELECT {} FROM managed_components WHERE name = ? AND type = 'main'", column);
  return TRY(sql.QueryRow(query, {name})).Text(0);
}

std::vector<std::string_view> splitAndTrim(std::string_view list, std::string_view separator) {
  std::vector<std::string_view> pieces;
  for (std::string_view piece : text::Split(list, separator)) {
    piece = text::TrimSpace(piece);
    if (!piece.empty()) pieces.push_back(piece);
  }
  return pieces;
}

}  // namespace

Result<std::unique_ptr<Database>> Database::New(const std::string& path, Clock& clock) {
  TRY(os::MkdirAll(os::Dir(path)), "failed to create database directory");
  TRY(sqlite::MakePrivate(path,
                          [](const Error& error) {
                            launcherlog::Warn("[DB] Failed to restrict permissions: {}", error);
                          }),
      "failed to open database");
  auto sql = TRY(sqlite::Connection::Open(path), "failed to open database");
  for (const char* pragma :
       {"PRAGMA journal_mode=WAL", "PRAGMA busy_timeout=5000", "PRAGMA synchronous=NORMAL"}) {
    if (auto set = sql->ExecScript(pragma); !set) {
      launcherlog::Warn("[DB] Failed to set {}: {}", pragma, set.error());
    }
  }
  TRY(InitSchema(*sql), "failed to initialize schema");
  launcherlog::Info("Database initialized at {}", path);
  return std::unique_ptr<Database>(new Database(std::move(sql), clock));
}

Result<state::State> Database::GetState() {
  auto row = TRY(sql_->FindRow("SELECT value FROM launcher_state WHERE key = 'state'"));
  if (!row) return Fail(kErrNoState);
  return state::Parse(row->Text(0));
}

Result<void> Database::SetState(state::State state) {
  TRY(SetStateValue("state", String(state)));
  (void)LogAudit("state_change", "launcher", "", "", String(state), "system");
  return {};
}

Result<std::string> Database::knownScope() {
  if (!scope_) {
    auto row = TRY(sql_->FindRow("SELECT scope FROM installation_identity WHERE id = 1"));
    scope_ = row ? std::move(*row).Text(0) : "";
  }
  return *scope_;
}

Result<std::string> Database::GetScope() {
  const std::lock_guard lock(scope_mutex_);
  auto scope = TRY(knownScope());
  if (scope.empty()) return Fail("scope not set");
  return scope;
}

Result<void> Database::SetScope(std::string_view scope) {
  if (scope != "ovix" && scope != "qg" && scope != "brenlo") {
    return Fail("invalid scope: {} (must be 'ovix', 'qg', or 'brenlo')", scope);
  }
  const std::lock_guard lock(scope_mutex_);
  if (auto current = TRY(knownScope()); !current.empty()) {
    return Fail("scope is already set to '{}' and cannot be changed", current);
  }
  // The primary key lets only one insert through, whatever else writes the file.
  if (auto inserted = sql_->Exec(
          "INSERT INTO installation_identity (id, scope, source) VALUES (1, ?, 'user_selection')",
          {scope});
      !inserted) {
    scope_.reset();
    return Fail(inserted.error(), "failed to set scope");
  }
  scope_ = std::string(scope);
  (void)LogAudit("set_scope", "launcher", "", "", scope, "immutable_decision");
  launcherlog::Info("Installation permanently scoped as: {}", scope);
  return {};
}

Result<std::string> Database::GetStateValue(std::string_view key) {
  return findText(*sql_, "SELECT value FROM launcher_state WHERE key = ?", {key});
}

Result<size_t> Database::StateValueSize(std::string_view key) {
  auto row = TRY(
      sql_->FindRow("SELECT length(CAST(value AS BLOB)) FROM launcher_state WHERE key = ?", {key}));
  return row ? static_cast<size_t>(std::max<int64_t>(row->Int(0), 0)) : 0;
}

Result<void> Database::SetStateValue(std::string_view key, std::string_view value) {
  TRY(sql_->Exec(R"(
      INSERT INTO launcher_state (key, value) VALUES (?, ?)
      ON CONFLICT (key) DO UPDATE SET value = excluded.value, updated_at = CURRENT_TIMESTAMP)",
                 {key, value}));
  return {};
}

Result<void> Database::RecordMainComponentInstalled(std::string_view name, std::string_view version,
                                                    std::string_view hash,
                                                    std::string_view image_digest,
                                                    std::string_view install_path) {
  TRY(sql_->Exec(R"(
      INSERT INTO managed_components (name, type, package_name, mode, installed_version,
                                      installed_hash, docker_digest, install_path, installed_at,
                                      status)
      VALUES (?1, 'main', ?1, 'auto', ?2, ?3, ?4, ?5, CURRENT_TIMESTAMP, 'installed')
      ON CONFLICT (name) DO UPDATE SET
        installed_version = ?2, installed_hash = ?3, docker_digest = ?4, install_path = ?5,
        installed_at = CURRENT_TIMESTAMP, status = 'installed')",
                 {name, version, hash, image_digest, install_path}));
  return {};
}

Result<std::string> Database::GetMainComponentDockerDigest(std::string_view name) {
  return mainComponentColumn(*sql_, "docker_digest", name);
}

Result<std::string> Database::GetMainComponentHash(std::string_view name) {
  return mainComponentColumn(*sql_, "installed_hash", name);
}

Result<std::string> Database::GetMainComponentVersion(std::string_view name) {
  return mainComponentColumn(*sql_, "installed_version", name);
}

Result<void> Database::SetMainComponentDockerDigest(std::string_view name,
                                                    std::string_view digest) {
  TRY(sql_->Exec("UPDATE managed_components SET docker_digest = ? WHERE name = ? AND type = 'main'",
                 {digest, name}));
  return {};
}

Result<std::string> Database::GetCachedSchema(std::string_view component, std::string_view version,
                                              std::string_view hash) {
  return findText(
      *sql_,
      "SELECT schema_yaml FROM component_schemas WHERE component = ? AND version = ? AND hash = ?",
      {component, version, hash});
}

Result<void> Database::SetCachedSchema(std::string_view component, std::string_view version,
                                       std::string_view hash, std::string_view schema_yaml) {
  TRY(sql_->Exec(
      "REPLACE INTO component_schemas (component, version, hash, schema_yaml) VALUES (?, ?, ?, ?)",
      {component, version, hash, schema_yaml}));
  return {};
}

Result<void> Database::LogAudit(std::string_view action, std::string_view scope,
                                std::string_view component, std::string_view version,
                                std::string_view details, std::string_view source) {
  TRY(sql_->Exec(R"(
      INSERT INTO audit_log (action, scope, component, version, details, source)
      VALUES (?, ?, ?, ?, ?, ?))",
                 {action, scope, component, version, details, source}));
  return {};
}

Result<std::vector<AuditEvent>> Database::GetEvents(std::string_view severities,
                                                    std::string_view component, int64_t limit) {
  std::string query = R"(
      SELECT id, timestamp, scope, component, action, details, code
      FROM audit_log WHERE source = 'fsm')";
  sqlite::Params params;
  for (std::string_view severity : splitAndTrim(severities, ",")) params.emplace_back(severity);
  if (!params.empty()) {
    query += fmt::format(" AND scope IN ({})", sqlite::Placeholders(params.size()));
  }
  if (!component.empty()) {
    query += " AND component = ?";
    params.emplace_back(component);
  }
  query += " ORDER BY timestamp DESC, id DESC LIMIT ?";
  params.emplace_back(limit > 0 ? limit : -1);

  std::vector<AuditEvent> events;
  for (const sqlite::Row& row : TRY(sql_->Query(query, params), "failed to query events")) {
    Time time = TRY(row.Timestamp(1), "failed to scan event");
    events.push_back({.id = row.Int(0),
                      .timestamp = time.Rfc3339Nano(),
                      .severity = row.Text(2),
                      .component = row.Text(3),
                      .message = row.Text(4),
                      .details = row.Text(5),
                      .code = row.Text(6)});
  }
  return events;
}

}  // namespace tovak::db
