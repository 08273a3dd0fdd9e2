// The typed values among the keyed texts.

#include "backend/pkg/db/records.h"

#include <algorithm>

#include "backend/pkg/db/db.h"

namespace tovak::db {
namespace {

constexpr std::string_view kBaseDomain = "base_domain";
constexpr std::string_view kLauncherId = "launcher_id";
constexpr std::string_view kInstalledConfig = "installed_config";
constexpr std::string_view kLogConfigs = "log_configs";
constexpr std::string_view kRegistration = "registration";

// A kind of its own, so that ClearPendingChanges can tell this case from a failed read or a broken
// record.
constexpr ErrorKind kErrNoInstalledConfig{"no installed config found"};

// Reads the JSON record stored under the key. An empty text counts as no record, which is why
// ClearRegistration can remove one by writing "". A text that does not parse is an error naming
// `what`, not an absent record.
template <typename T>
Result<std::optional<T>> load(Database& db, std::string_view key, std::string_view what) {
  std::string text = TRY(db.GetStateValue(key));
  if (text.empty()) return std::nullopt;
  return TRY(json::Read<T>(text), "failed to unmarshal {}", what);
}

// The result is dropped, so a failing audit log never fails the change it describes.
void auditInstalledConfig(Database& db, const InstalledConfig& config) {
  (void)db.LogAudit("set_installed_config", config.component, "", config.version, "config_saved",
                    "system");
}

}  // namespace

void InstalledConfig::AddPendingChanges(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    // The list is searched anew for each name, so a name repeated within `names` is also added
    // only once.
    if (std::ranges::count(pending_changes, name) == 0) pending_changes.push_back(name);
  }
}

Result<std::string> Database::GetBaseDomain() {
  std::string domain = TRY(GetStateValue(kBaseDomain));
  if (domain.empty()) return Fail("base_domain not set");
  return domain;
}

Result<void> Database::SetBaseDomain(std::string_view domain) {
  TRY(SetStateValue(kBaseDomain, domain));
  (void)LogAudit("set_base_domain", "launcher", "", "", domain, "environment");
  return {};
}

// Unlike GetBaseDomain, this reports a failed read as "not set" as well.
Result<std::string> Database::GetLauncherID() {
  std::string id = GetStateValue(kLauncherId).value_or("");
  if (id.empty()) return Fail("launcher_id not set");
  return id;
}

Result<void> Database::SetLauncherID(std::string_view id) {
  TRY(SetStateValue(kLauncherId, id));
  (void)LogAudit("set_launcher_id", "launcher", "", "", id, "initialization");
  return {};
}

Result<std::optional<InstalledConfig>> Database::GetInstalledConfig() {
  auto config = TRY(load<InstalledConfig>(*this, kInstalledConfig, "installed config"));
  if (!config) return config;
  // updateInstalledConfig reads through here too, so it writes the normalized values back.
  for (auto& [name, value] : config->parameters) value = json::Normalized(std::move(value));
  return config;
}

Result<void> Database::SetInstalledConfig(const InstalledConfig& config) {
  TRY(SetStateValue(kInstalledConfig, json::Write(config)));
  auditInstalledConfig(*this, config);
  return {};
}

// Reads, changes and rewrites the record in one transaction, so concurrent updates cannot
// overwrite each other's work. `change` runs while that transaction is open. With no record
// stored, nothing is written or audited and kErrNoInstalledConfig is returned.
Result<void> Database::updateInstalledConfig(const std::function<void(InstalledConfig&)>& change) {
  // Kept outside the lambda because the audit row needs the component and version after the
  // commit.
  std::optional<InstalledConfig> config;
  TRY(sql_->Transaction([&]() -> Result<void> {
    config = TRY(GetInstalledConfig());
    if (!config) return Fail(kErrNoInstalledConfig);
    change(*config);
    return SetStateValue(kInstalledConfig, json::Write(*config));
  }));
  // Outside the transaction, which a failing audit row could take down with it.
  auditInstalledConfig(*this, *config);
  return {};
}

// Merges the values into the stored parameters and marks each name as pending, even when its value
// is the same as before. Parameters not named stay as they are.
Result<void> Database::UpdateInstalledConfigParameters(const Parameters& values) {
  return updateInstalledConfig([&](InstalledConfig& config) {
    for (const auto& [name, value] : values) {
      config.parameters[name] = value;
      config.AddPendingChanges({name});
    }
    config.last_modified = clock_.Now().Rfc3339();
  });
}

// Sets one value and the time of change, but leaves pending_changes alone.
Result<void> Database::UpdateInstalledConfigParameter(const std::string& name,
                                                      const json::Value& value) {
  return updateInstalledConfig([&](InstalledConfig& config) {
    config.parameters[name] = value;
    config.last_modified = Zone::Local().Rfc3339(clock_.Now());
  });
}

Result<void> Database::ClearPendingChanges() {
  auto cleared = updateInstalledConfig(&InstalledConfig::ClearPendingChanges);
  // Only a missing record counts as success; a record that cannot be parsed is still reported.
  if (!cleared && cleared.error().Is(kErrNoInstalledConfig)) return {};
  return cleared;
}

Result<LogConfigs> Database::GetLogConfigs() {
  return TRY(load<LogConfigs>(*this, kLogConfigs, "log configs")).value_or(LogConfigs());
}

Result<std::optional<LogConfig>> Database::GetLogConfig(const std::string& component) {
  LogConfigs configs = TRY(GetLogConfigs());
  // Checked first because operator[] would insert a default entry and make an unknown component
  // look configured.
  if (!configs.contains(component)) return std::nullopt;
  return configs[component];
}

Result<void> Database::SetLogConfig(const std::string& component, const LogConfig& config) {
  // All components share one JSON text, so the read and the write must be one transaction, or two
  // writers could each drop the other's entry.
  TRY(sql_->Transaction([&]() -> Result<void> {
    LogConfigs configs = TRY(GetLogConfigs());
    configs[component] = config;
    return SetStateValue(kLogConfigs, json::Write(configs));
  }));
  (void)LogAudit("set_log_config", component, "", "", "log_config_updated", "system");
  return {};
}

Result<void> Database::DeleteLogConfig(const std::string& component) {
  return sql_->Transaction([&]() -> Result<void> {
    LogConfigs configs = TRY(GetLogConfigs());
    // Deleting an unknown component succeeds without rewriting the text.
    if (configs.erase(component) == 0) return {};
    return SetStateValue(kLogConfigs, json::Write(configs));
  });
}

Result<std::optional<RegistrationData>> Database::GetRegistration() {
  return load<RegistrationData>(*this, kRegistration, "registration data");
}

// The audit row gets only the launcher id; the private key stays out of the log.
Result<void> Database::SetRegistration(const RegistrationData& data) {
  TRY(SetStateValue(kRegistration, json::Write(data)));
  (void)LogAudit("set_registration", "launcher", "", "", data.launcher_id, "registration");
  return {};
}

// A read or parse failure counts as not registered, and so does a record with an empty
// launcher_id.
bool Database::IsRegistered() {
  auto data = GetRegistration().value_or(std::nullopt);
  return data && !data->launcher_id.empty();
}

// The skip flag is reset even if the registration could not be cleared, but only the
// registration's result is returned.
Result<void> Database::ClearRegistration() {
  auto cleared = SetStateValue(kRegistration, "");
  if (cleared) {
    (void)LogAudit("clear_registration", "launcher", "", "", "registration_cleared", "reset");
  }
  (void)SetStateValue("remote_access_skipped", "");
  return cleared;
}

}  // namespace tovak::db
