// The local store: one SQLite file with everything that korvend must remember.

#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/pkg/db/records.h"
#include "backend/pkg/state/state.h"
#include "base/sqlite/sqlite.h"
#include "base/sync/clock.h"

namespace tovak::db {

inline constexpr ErrorKind kErrNoState{"no state found"};

// Any thread may call any method. Each change of a stored record is one transaction. Setters also
// write a row to the audit log, whose loss does not fail them.
class Database {
 public:
  // Opens or creates the file and brings its schema up to date. The file holds keys and
  // passwords, so only its owner may read it.
  static Result<std::unique_ptr<Database>> New(const std::string& path,
                                               Clock& clock = SystemClock());
  Result<void> Close() { return sql_->Close(); }

  // For the owners of tables that have no accessor here (see schema.cc). The methods below may be
  // called inside a transaction on this connection, and then belong to it.
  sqlite::Connection& GetDB() { return *sql_; }

  // Lifecycle. The getters fail until something is stored; a scope can be set only once, and not
  // inside a transaction.
  Result<state::State> GetState();
  Result<void> SetState(state::State state);
  Result<std::string> GetScope();
  Result<void> SetScope(std::string_view scope);

  // Keyed texts. An absent key reads as empty.
  Result<std::string> GetStateValue(std::string_view key);
  // The length of the value in bytes, without reading it; 0 when there is none.
  Result<size_t> StateValueSize(std::string_view key);
  Result<void> SetStateValue(std::string_view key, std::string_view value);

  // These getters fail rather than return an empty text.
  Result<std::string> GetBaseDomain();
  Result<void> SetBaseDomain(std::string_view domain);
  Result<std::string> GetLauncherID();
  Result<void> SetLauncherID(std::string_view id);

  // Numbers among the parameters come back as floating point, as the wizard submits them.
  Result<std::optional<InstalledConfig>> GetInstalledConfig();
  Result<void> SetInstalledConfig(const InstalledConfig& config);
  // Sets the values and marks them as pending.
  Result<void> UpdateInstalledConfigParameters(const Parameters& values);
  // Sets one value without marking it.
  Result<void> UpdateInstalledConfigParameter(const std::string& name, const json::Value& value);
  Result<void> ClearPendingChanges();

  Result<LogConfigs> GetLogConfigs();
  Result<std::optional<LogConfig>> GetLogConfig(const std::string& component);
  Result<void> SetLogConfig(const std::string& component, const LogConfig& config);
  Result<void> DeleteLogConfig(const std::string& component);

  Result<std::optional<RegistrationData>> GetRegistration();
  Result<void> SetRegistration(const RegistrationData& data);
  bool IsRegistered();
  // Also forgets that remote access was skipped.
  Result<void> ClearRegistration();

  // The main component's row. Without one the getters fail with sqlite::kErrNoRows, and setting
  // the digest does nothing.
  Result<void> RecordMainComponentInstalled(std::string_view name, std::string_view version,
                                            std::string_view hash, std::string_view image_digest,
                                            std::string_view install_path);
  Result<std::string> GetMainComponentDockerDigest(std::string_view name);
  Result<std::string> GetMainComponentHash(std::string_view name);
  Result<std::string> GetMainComponentVersion(std::string_view name);
  Result<void> SetMainComponentDockerDigest(std::string_view name, std::string_view digest);

  // The schema.yaml of a package; empty when it is not cached.
  Result<std::string> GetCachedSchema(std::string_view component, std::string_view version,
                                      std::string_view hash);
  Result<void> SetCachedSchema(std::string_view component, std::string_view version,
                               std::string_view hash, std::string_view schema_yaml);

  Result<void> LogAudit(std::string_view action, std::string_view scope, std::string_view component,
                        std::string_view version, std::string_view details,
                        std::string_view source);
  // The events of the component state machines, newest first. `severities` is separated by commas.
  // An empty filter, or a limit below 1, does not restrict.
  Result<std::vector<AuditEvent>> GetEvents(std::string_view severities, std::string_view component,
                                            int64_t limit);

 private:
  Database(std::unique_ptr<sqlite::Connection> sql, Clock& clock)
      : sql_(std::move(sql)), clock_(clock) {}

  Result<void> updateInstalledConfig(const std::function<void(InstalledConfig&)>& change);

  // The stored scope, "" for none, read from the file once under `scope_mutex_`.
  Result<std::string> knownScope();

  std::unique_ptr<sqlite::Connection> sql_;
  Clock& clock_;
  // Every poll of the status asks for the scope, which is set once and never changed: it is kept
  // here, rather than each poll waiting for the connection that other requests may keep busy.
  std::mutex scope_mutex_;
  std::optional<std::string> scope_;
};

}  // namespace tovak::db
