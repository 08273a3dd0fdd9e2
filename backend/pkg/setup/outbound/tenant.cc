#include "backend/pkg/setup/outbound/tenant.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/os/env.h"
#include "base/text/text.h"
#include "core/pkg/buildsettings/settings.h"

namespace tovak::setup {
namespace {

constexpr char kTenantDomainKey[] = "tenant_domain";

std::optional<net::KeyPair> storedKeyPair(db::Database& db) {
  auto registration = db.GetRegistration().value_or(std::nullopt);
  if (!registration || registration->certificate_pem.empty() ||
      registration->private_key_pem.empty()) {
    return std::nullopt;
  }
  return net::KeyPair{registration->certificate_pem, registration->private_key_pem};
}

}  // namespace

Result<void> SeedTenantDomain(db::Database& db) {
  const std::string domain = os::Getenv("LAUNCHER_TENANT_DOMAIN");
  if (domain.empty() || !TRY(db.GetStateValue(kTenantDomainKey)).empty()) return {};
  launcherlog::Info("Setting tenant domain: {}", domain);
  return db.SetStateValue(kTenantDomainKey, domain);
}

Result<std::string> ConfiguredTenantDomain(db::Database& db) {
  const std::string stored = TRY(db.GetStateValue(kTenantDomainKey));
  const std::string_view domain = text::TrimPrefix(stored, "*.");
  if (domain.empty()) return Fail("no tenant domain is configured");
  return std::string(domain);
}

Result<std::string> UpdateServiceURL(db::Database& db) {
  return fmt::format("https://{}.{}", buildsettings::kUpdateServiceLabel,
                     TRY(ConfiguredTenantDomain(db)));
}

bool hasRegistrationCertificate(db::Database& db) { return storedKeyPair(db).has_value(); }

std::optional<net::KeyPair> updateServiceClientCertificate(db::Database& db) {
  auto pair = storedKeyPair(db);
  if (!pair) return std::nullopt;
  if (auto usable = net::CheckKeyPair(*pair); !usable) {
    launcherlog::Warn("[Airgap] Registration certificate unusable for mTLS: {}", usable.error());
    return std::nullopt;
  }
  return pair;
}

}  // namespace tovak::setup
