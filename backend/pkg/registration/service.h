// Owns the appliance's registration with its tenant, and keeps the certificate fresh.

#pragma once

#include <functional>
#include <optional>
#include <string>

#include "backend/pkg/db/db.h"
#include "backend/pkg/registration/client.h"
#include "base/sync/guarded.h"
#include "base/sync/task_group.h"

namespace tovak::registration {

enum class Status { kUnregistered, kPending, kRegistered, kFailed };

constexpr auto JsonNames(Status) {
  return json::Names<Status>({{Status::kUnregistered, "unregistered"},
                              {Status::kPending, "pending"},
                              {Status::kRegistered, "registered"},
                              {Status::kFailed, "failed"}});
}

inline constexpr ErrorKind kErrInProgress{"registration already in progress"};
inline constexpr ErrorKind kErrNotRegistered{"launcher is not registered"};

// Any thread may call it. One exchange with the tenant runs at a time; a second fails at once with
// kErrInProgress. A registration that fails leaves the stored record as it was.
class Service {
 public:
  Service(db::Database& db, bool is_appliance, Clock& clock = SystemClock());

  // Before any other thread knows the service.
  void SetHTTPClient(http::Client client) { client_ = Client(std::move(client)); }

  Status GetStatus() const { return state_.Lock()->status; }
  // Why the last attempt failed, also when that was a renewal.
  std::optional<Error> GetError() const { return state_.Lock()->error; }
  bool IsRegistered() const { return GetStatus() == Status::kRegistered; }
  Result<std::optional<db::RegistrationData>> GetRegistration() { return db_.GetRegistration(); }

  // Sends nothing while a complete registration is stored, whichever tenant it is with.
  Result<void> EnsureRegistered(const Context& ctx, const std::string& tenant);
  // Gets a new key and certificate from the stored tenant. A failure leaves the status as it was.
  Result<void> ReRegister(const Context& ctx);
  // Tells the tenant, and clears the record whatever the tenant says. Fails with kErrNotRegistered
  // when there is nothing to clear.
  Result<void> Unregister(const Context& ctx);
  // Clears the record. The launcher ID stays, for the next registration.
  Result<void> Reset();

  // Starts a task that looks at the chain now and every six hours, renews it within 30 days of its
  // end, and then calls `renewed`, which may be empty.
  void StartCertificateRenewalLoop(const Context& ctx, std::function<void()> renewed);
  // Ends that task and waits for it.
  void Stop() { tasks_.Stop(); }

 private:
  struct State {
    Status status = Status::kUnregistered;
    std::optional<Error> error;
    bool busy = false;  // While registering, and also while unregistering.
  };

  // A failure leaves the status `on_failure`, or else the one from before.
  Result<void> registerExclusively(const Context& ctx, const std::string& tenant,
                                   std::optional<Status> on_failure);
  Result<void> doRegister(const Context& ctx, const std::string& tenant);
  Result<std::string> launcherID();
  bool needsCredentialBackfill();
  // Says whether it renewed.
  Result<bool> renewCertificateIfNeeded(const Context& ctx);

  db::Database& db_;
  const bool is_appliance_;
  Clock& clock_;
  Client client_;
  Guarded<State> state_;
  TaskGroup tasks_;
};

}  // namespace tovak::registration
