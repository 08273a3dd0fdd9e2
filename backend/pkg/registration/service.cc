#include "backend/pkg/registration/service.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/crypto/encoding.h"
#include "base/crypto/x509.h"
#include "base/sync/timer.h"
#include "base/text/text.h"

namespace tovak::registration {
namespace {

using launcherlog::Info;
using launcherlog::Warn;

constexpr Duration kRenewalInterval = 6h;
constexpr Duration kRenewalWindow = 30 * 24h;

bool certificateHasSAN(std::string_view pem, std::string_view name) {
  const auto blocks = crypto::PemDecode(pem);
  if (blocks.empty()) return false;
  const auto leaf = crypto::Certificate::Parse(blocks.front().bytes);
  return leaf && std::ranges::any_of(leaf->dns_names(), [&](const std::string& candidate) {
           return text::EqualFold(candidate, name);
         });
}

// A chain is no better than its issuers, which may end before the leaf does.
std::optional<Time> earliestChainExpiry(std::string_view pem) {
  std::optional<Time> earliest;
  for (const crypto::PemBlock& block : crypto::PemDecode(pem)) {
    if (block.type != "CERTIFICATE") continue;
    const auto certificate = crypto::Certificate::Parse(block.bytes);
    if (certificate && (!earliest || certificate->not_after() < *earliest)) {
      earliest = certificate->not_after();
    }
  }
  return earliest;
}

}  // namespace

Service::Service(db::Database& db, bool is_appliance, Clock& clock)
    : db_(db), is_appliance_(is_appliance), clock_(clock), client_(http::Client({.timeout = 30s})) {
  if (db.IsRegistered()) state_.Lock()->status = Status::kRegistered;
}

Result<void> Service::EnsureRegistered(const Context& ctx, const std::string& tenant) {
  if (IsRegistered()) {
    if (!needsCredentialBackfill()) return {};
    Info(
        "[Registration] Persisted registration is missing OVIX-issued credentials; "
        "re-registering to obtain them");
  }
  return registerExclusively(ctx, tenant, Status::kFailed);
}

Result<void> Service::ReRegister(const Context& ctx) {
  const auto stored = db_.GetRegistration();
  if (!stored || !*stored || (*stored)->tenant_domain.empty()) {
    return Fail("no stored registration to renew (err: {})",
                stored ? "<nil>" : stored.error().message());
  }
  return registerExclusively(ctx, (*stored)->tenant_domain, std::nullopt);
}

Result<void> Service::registerExclusively(const Context& ctx, const std::string& tenant,
                                          std::optional<Status> on_failure) {
  State after;
  {
    auto state = state_.Lock();
    if (state->busy) return Fail(kErrInProgress);
    after.status = on_failure.value_or(state->status);
    *state = {.status = Status::kPending, .busy = true};
  }
  Defer settle([&] { state_.Set(after); });
  auto outcome = doRegister(ctx, tenant);
  if (outcome) {
    after.status = Status::kRegistered;
  } else {
    after.error = outcome.error();
  }
  return outcome;
}

Result<void> Service::doRegister(const Context& ctx, const std::string& tenant) {
  const std::string id = TRY(launcherID());
  const auto issued = TRY(client_.Register(ctx, tenant, id, is_appliance_), "registration failed");
  const db::RegistrationData record{.launcher_id = issued.launcher_id,
                                    .tenant_domain = tenant,
                                    .private_key_pem = issued.private_key_pem,
                                    .certificate_pem = issued.certificate_pem,
                                    .registered_at = Zone::Local().Rfc3339(clock_.Now()),
                                    .ovix_ssh_public_key = issued.ovix_ssh_public_key,
                                    .ovix_ssh_username = issued.ovix_ssh_username};
  TRY(db_.SetRegistration(record), "failed to store registration data");
  Info("[Registration] Successfully registered launcher {} with tenant {}", id, tenant);
  return {};
}

Result<std::string> Service::launcherID() {
  if (auto stored = db_.GetLauncherID()) {
    launcherlog::Debug("[Registration] Using existing launcher ID: {}", *stored);
    return stored;
  }
  const std::string id = GenerateLauncherID();
  TRY(db_.SetLauncherID(id), "failed to store launcher ID");
  Info("[Registration] Generated new launcher ID: {}", id);
  return id;
}

bool Service::needsCredentialBackfill() {
  const auto stored = db_.GetRegistration().value_or(std::nullopt);
  if (!stored) return false;
  return stored->ovix_ssh_public_key.empty() ||
         !certificateHasSAN(stored->certificate_pem, UpdateServiceHost(stored->tenant_domain));
}

Result<void> Service::Unregister(const Context& ctx) {
  if (std::exchange(state_.Lock()->busy, true)) return Fail(kErrInProgress);
  Defer release([this] { state_.Lock()->busy = false; });

  // The record decides, not the status: that is "failed" after a backfill that did not work.
  const auto stored = db_.GetRegistration();
  if (!stored) {
    Warn("[Registration] failed to get registration data: {}", stored.error());
  } else if (*stored) {
    if (auto told = client_.Unregister(ctx, (*stored)->tenant_domain, (*stored)->launcher_id);
        !told) {
      Warn("[Registration] OVIX unregister failed (continuing local cleanup): {}", told.error());
    }
  } else if (const Status status = GetStatus(); status != Status::kRegistered) {
    return Fail(Error(kErrNotRegistered, fmt::format("launcher is not registered (status: {})",
                                                     json::NameOf(status))));
  }
  return Reset();
}

Result<void> Service::Reset() {
  {
    auto state = state_.Lock();
    TRY(db_.ClearRegistration(), "failed to clear registration");
    state->status = Status::kUnregistered;
    state->error.reset();
  }
  Info("[Registration] Registration data cleared");
  return {};
}

void Service::StartCertificateRenewalLoop(const Context& ctx, std::function<void()> renewed) {
  tasks_.Go(ctx, [this, renewed = std::move(renewed)](const Context& ctx) {
    Ticker tick(clock_, kRenewalInterval);
    do {
      if (auto outcome = renewCertificateIfNeeded(ctx); !outcome) {
        Warn("[Registration] Certificate renewal failed (will retry): {}", outcome.error());
      } else if (*outcome && renewed) {
        renewed();
      }
    } while (tick.Wait(ctx));
  });
}

Result<bool> Service::renewCertificateIfNeeded(const Context& ctx) {
  const auto stored = db_.GetRegistration().value_or(std::nullopt);
  if (!stored) return false;
  const auto expiry = earliestChainExpiry(stored->certificate_pem);
  if (!expiry || *expiry - clock_.Now() > kRenewalWindow) return false;

  Info("[Registration] Certificate chain expires {}; re-registering to renew (launcher {})",
       expiry->Rfc3339(), stored->launcher_id);
  TRY(ReRegister(ctx));
  Info("[Registration] Certificate renewed via re-registration for launcher {}",
       stored->launcher_id);
  return true;
}

}  // namespace tovak::registration
