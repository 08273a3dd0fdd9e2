// Finds out whether the tenant is up yet. The first appliance of a tenant installs it, so for that
// one the answer is no until well after the wizard.

#pragma once

#include <string>

#include "backend/pkg/db/db.h"
#include "backend/pkg/registration/service.h"
#include "base/http/client.h"
#include "base/sync/guarded.h"

namespace tovak::setup {

struct CheckTenantResponse {
  bool available = false;
  std::string tenant_domain;
  std::string error;

  static constexpr auto kFields =
      json::Fields(json::Field("available", &CheckTenantResponse::available),
                   json::Field("tenant_domain", &CheckTenantResponse::tenant_domain).OmitEmpty(),
                   json::Field("error", &CheckTenantResponse::error).OmitEmpty());
};

// Whether a check has found the tenant since the last reset.
bool IsTenantDetected(db::Database& db);
void ForgetDetectedTenant(db::Database& db);

// Any thread may call any method.
class TenantFinder {
 public:
  TenantFinder(db::Database& db, http::ClientOptions transport, Clock& clock)
      : db_(db), transport_(std::move(transport)), clock_(clock) {}

  // A success is stored, and holds until it is forgotten. A failure holds for 30 s.
  CheckTenantResponse Check(const Context& ctx);

  // Registers if the tenant answers, and says whether the appliance is registered now. It neither
  // uses nor changes what Check remembers.
  Result<bool> TryAutoRegister(const Context& ctx, registration::Service& registration) const;

 private:
  struct FailedProbe {
    std::string tenant;
    Instant at;
  };

  Result<void> probeTenant(const Context& ctx, const std::string& tenant) const;
  bool isReachable(const Context& ctx, const std::string& tenant);

  db::Database& db_;
  const http::ClientOptions transport_;
  Clock& clock_;
  Guarded<FailedProbe> last_failure_;
};

}  // namespace tovak::setup
