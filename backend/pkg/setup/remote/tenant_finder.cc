#include "backend/pkg/setup/remote/tenant_finder.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/outbound/tenant.h"
#include "backend/pkg/setup/probe/probe.h"

namespace tovak::setup {
namespace {

using launcherlog::Debug;
using launcherlog::Info;

constexpr char kDetectedKey[] = "tenant_detected";
constexpr char kDetectedDomainKey[] = "tenant_detected_domain";
constexpr Duration kProbeTimeout = 5s;
constexpr Duration kFailureLifetime = 30s;

}  // namespace

bool IsTenantDetected(db::Database& db) { return db.GetStateValue(kDetectedKey) == "true"; }

void ForgetDetectedTenant(db::Database& db) {
  (void)db.SetStateValue(kDetectedKey, "");
  (void)db.SetStateValue(kDetectedDomainKey, "");
}

Result<void> TenantFinder::probeTenant(const Context& ctx, const std::string& tenant) const {
  http::ClientOptions transport = transport_;
  transport.timeout = kProbeTimeout;
  const int status =
      TRY(AskLoginHost(ctx, tenant, std::move(transport)), "probe to {}/ failed", LoginURL(tenant));
  Debug("[Remote Access] Probe to {}/ returned status {}", LoginURL(tenant), status);
  return {};
}

bool TenantFinder::isReachable(const Context& ctx, const std::string& tenant) {
  const FailedProbe last = last_failure_.Get();
  if (last.tenant == tenant && clock_.Since(last.at) < kFailureLifetime) {
    Debug("[Remote Access] Tenant at {} recently unreachable, using cached probe result", tenant);
    return false;
  }
  Debug("[Remote Access] Checking tenant availability at login.{}", tenant);
  const auto reached = probeTenant(ctx, tenant);
  // A caller that gave up has learnt nothing about the tenant.
  if (!reached && !ctx.Done()) {
    launcherlog::Warn("[Remote Access] Tenant at {} is not reachable ({})", tenant,
                      reached.error());
    last_failure_.Set({tenant, clock_.Monotonic()});
  }
  return reached.has_value();
}

CheckTenantResponse TenantFinder::Check(const Context& ctx) {
  if (IsTenantDetected(db_)) {
    return {.available = true, .tenant_domain = db_.GetStateValue(kDetectedDomainKey).value_or("")};
  }
  const auto tenant = ConfiguredTenantDomain(db_);
  if (!tenant) return {.error = tenant.error().message()};
  if (!isReachable(ctx, *tenant)) return {.tenant_domain = *tenant};

  Info("[Remote Access] Tenant at {} is reachable", *tenant);
  // The flag comes last, so that whoever sees it finds the domain.
  if (db_.SetStateValue(kDetectedDomainKey, *tenant)) (void)db_.SetStateValue(kDetectedKey, "true");
  return {.available = true, .tenant_domain = *tenant};
}

Result<bool> TenantFinder::TryAutoRegister(const Context& ctx,
                                           registration::Service& registration) const {
  if (registration.IsRegistered()) return true;
  const auto tenant = ConfiguredTenantDomain(db_);
  if (!tenant) return false;
  if (const auto reached = probeTenant(ctx, *tenant); !reached) {
    Debug("[AutoRegister] Tenant {} not reachable yet ({})", *tenant, reached.error());
    return false;
  }
  Info("[AutoRegister] Tenant {} is reachable, registering...", *tenant);
  TRY(registration.EnsureRegistered(ctx, *tenant), "registration with {} failed", *tenant);
  Info("[AutoRegister] Successfully registered with tenant {}", *tenant);
  return true;
}

}  // namespace tovak::setup
