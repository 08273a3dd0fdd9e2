// Replacing korvend, vozida and tolvi with those of a bundle: all three, or none.

#pragma once

#include <functional>
#include <string>

#include "backend/cmd/corrin/account.h"
#include "backend/cmd/corrin/bundle.h"
#include "base/sync/clock.h"

namespace tovak::corrin {

// One attempt, made while korvend is not running. Every program is switched by a single rename, so
// each is whole wherever the attempt is cut off.
class Promotion {
 public:
  using RestartHook = std::function<Result<void>()>;

  Promotion(RestartHook restart_vozida, const Account& account, Clock& clock)
      : restart_vozida_(std::move(restart_vozida)), account_(account), clock_(clock) {}

  // Carries out the activation request. The error begins with the name of the step that failed.
  Result<void> Run();

  // Tells the next korvend how Run went. Problems are logged.
  void WriteUpdateResult(const Result<void>& outcome) const;

 private:
  // Each is empty when there was no such program before.
  struct RollbackState {
    std::string korvend_symlink_target;
    std::string vozida_backup_path;
    std::string tolvi_backup_path;
  };

  Result<void> prepare();
  Result<void> captureRollbackState();
  Result<void> switchOver();
  Result<void> promoteVozida();
  Result<void> promoteTOLVI();
  Result<void> promoteKorvend();
  Result<void> restartVozida();
  Result<void> healthCheckVozida();
  void rollback();
  void commit();
  Result<void> writeInstalledManifest() const;

  const RestartHook restart_vozida_;
  const Account& account_;
  Clock& clock_;

  manifest::Activation request_;
  ExtractedBundle bundle_;
  RollbackState previous_;
};

// The sentence that an operator is shown for an error of Promotion::Run.
std::string ApplianceCoreFailureMessage(const Error& error);

}  // namespace tovak::corrin
