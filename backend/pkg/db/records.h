// The records that the store keeps as JSON.

#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace tovak::db {

using Parameters = std::map<std::string, json::Value>;

// The installed main component's configuration, as the operator chose it.
struct InstalledConfig {
  std::string component;
  std::string version;
  std::string mode;
  std::string installed_at;  // RFC 3339, as is last_modified.
  Parameters parameters;
  std::string last_modified;
  // The parameters changed since the component last took its configuration.
  std::vector<std::string> pending_changes;

  bool HasPendingChanges() const { return !pending_changes.empty(); }
  void ClearPendingChanges() { pending_changes.clear(); }
  // Appends those that are not yet listed.
  void AddPendingChanges(const std::vector<std::string>& names);

  static constexpr auto kFields =
      json::Fields(json::Field("component", &InstalledConfig::component),
                   json::Field("version", &InstalledConfig::version),
                   json::Field("mode", &InstalledConfig::mode),
                   json::Field("installed_at", &InstalledConfig::installed_at),
                   json::Field("parameters", &InstalledConfig::parameters),
                   json::Field("last_modified", &InstalledConfig::last_modified).OmitEmpty(),
                   json::Field("pending_changes", &InstalledConfig::pending_changes).OmitEmpty());
};

// How one component's log is shown and rotated.
struct LogConfig {
  std::string color;
  int max_size_mb = 0;
  int max_backups = 0;
  int max_age_days = 0;
  bool compress = false;

  static constexpr auto kFields = json::Fields(
      json::Field("color", &LogConfig::color), json::Field("max_size_mb", &LogConfig::max_size_mb),
      json::Field("max_backups", &LogConfig::max_backups),
      json::Field("max_age_days", &LogConfig::max_age_days),
      json::Field("compress", &LogConfig::compress));
};

using LogConfigs = std::map<std::string, LogConfig>;

// The appliance's registration with its tenant.
struct RegistrationData {
  std::string launcher_id;
  std::string tenant_domain;
  std::string private_key_pem;
  std::string certificate_pem;
  std::string registered_at;
  std::string ovix_ssh_public_key;
  std::string ovix_ssh_username;

  static constexpr auto kFields = json::Fields(
      json::Field("launcher_id", &RegistrationData::launcher_id),
      json::Field("tenant_domain", &RegistrationData::tenant_domain),
      json::Field("private_key_pem", &RegistrationData::private_key_pem),
      json::Field("certificate_pem", &RegistrationData::certificate_pem),
      json::Field("registered_at", &RegistrationData::registered_at),
      json::Field("ovix_ssh_public_key", &RegistrationData::ovix_ssh_public_key).OmitEmpty(),
      json::Field("ovix_ssh_username", &RegistrationData::ovix_ssh_username).OmitEmpty());
};

// One entry of the history that operators see.
struct AuditEvent {
  int64_t id = 0;
  std::string timestamp;  // RFC 3339 in UTC.
  std::string severity;
  std::string component;
  std::string message;
  std::string details;
  std::string code;

  static constexpr auto kFields = json::Fields(
      json::Field("id", &AuditEvent::id), json::Field("timestamp", &AuditEvent::timestamp),
      json::Field("severity", &AuditEvent::severity),
      json::Field("component", &AuditEvent::component),
      json::Field("message", &AuditEvent::message),
      json::Field("details", &AuditEvent::details).OmitEmpty(),
      json::Field("code", &AuditEvent::code).OmitEmpty());
};

}  // namespace tovak::db
