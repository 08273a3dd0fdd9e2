#include "backend/cmd/korvend/daemon/settings.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/outbound/client.h"
#include "backend/pkg/setup/outbound/connectivity.h"
#include "backend/pkg/setup/outbound/tenant.h"
#include "base/os/env.h"
#include "base/text/text.h"
#include "core/pkg/buildsettings/settings.h"

namespace tovak::daemon {
namespace {

std::optional<std::string> urlFromEnvironment(const std::string& variable) {
  const std::string url = os::Getenv(variable);
  if (url.empty()) return std::nullopt;
  return std::string(text::TrimRight(url, "/"));
}

}  // namespace

Result<void> initializeBaseDomain(db::Database& db) {
  // Unlike the store's own getter, this tells a failed read from a domain that was never set.
  if (const std::string stored = TRY(db.GetStateValue("base_domain")); !stored.empty()) {
    launcherlog::Info("Base domain already set: {}", stored);
    return {};
  }
  const std::string domain = os::Getenv("LAUNCHER_BASE_DOMAIN", buildsettings::kDefaultBaseDomain);
  launcherlog::Info("Setting base domain: {}", domain);
  return db.SetBaseDomain(domain);
}

std::string GetBaseDomain(db::Database& db) {
  return db.GetBaseDomain().value_or(buildsettings::kDefaultBaseDomain);
}

std::string getPackageServiceURL(db::Database& db) {
  if (auto url = urlFromEnvironment("LAUNCHER_PACKAGE_SERVICE_URL")) return *url;
  if (setup::IsAirgapped(db)) {
    if (auto url = setup::UpdateServiceURL(db)) return *url;
  }
  return fmt::format("https://{}.{}", buildsettings::kServicesLabel,
                     setup::ServicesBaseDomain(db, GetBaseDomain(db)));
}

std::string getApplianceUpdatePackageServiceURL(db::Database& db) {
  auto url = urlFromEnvironment("LAUNCHER_APPLIANCE_UPDATE_PACKAGE_SERVICE_URL");
  return url ? *url : getPackageServiceURL(db);
}

packageclient::Client NewPackageClient(db::Database& db) {
  return packageclient::Client(getPackageServiceURL(db),
                               setup::OutboundHTTPClient(db, packageclient::kRequestTimeout));
}

std::string PackageServiceToken(db::Database& db) {
  const std::string stored = GetManagedValue(db, "package_service_token");
  return stored.empty() ? os::Getenv("LAUNCHER_PACKAGE_SERVICE_TOKEN") : stored;
}

std::string GetManagedValue(db::Database& db, std::string_view key) {
  auto row = db.GetDB().QueryRow("SELECT value FROM managed_values WHERE key = ?", {key});
  return row ? row->Text(0) : "";
}

Result<void> SetManagedValue(db::Database& db, std::string_view key, std::string_view value) {
  TRY(db.GetDB().Exec(
      "INSERT OR REPLACE INTO managed_values (key, value, value_type, source, updated_at)"
      " VALUES (?, ?, 'string', 'launcher', CURRENT_TIMESTAMP)",
      {key, value}));
  return {};
}

}  // namespace tovak::daemon
