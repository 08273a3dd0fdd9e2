// In a container nobody replaces korvend, so it does that itself:
//
//   launcher/cache/launcher-<version>-<hash>.apk    downloaded and checked
//   launcher/korvend-<hash>                         taken out of it
//   launcher/korvend -> korvend-<hash>              switched in a maintenance window; then exit 42

#pragma once

#include <memory>
#include <string>

#include "backend/cmd/korvend/daemon/restart.h"
#include "backend/pkg/downloadbackoff/backoff.h"
#include "backend/pkg/supervisor/maintenance/maintenance.h"
#include "backend/pkg/supervisor/polling/polling.h"

namespace tovak::daemon {

// The name under which the package service and the list of pending upgrades know korvend.
inline constexpr char kLauncherComponent[] = "launcher";

// Afterwards `destination` is the whole program, executable and on disk, or else as it was.
Result<void> copyBinary(const std::string& source, const std::string& destination);
// The same for the first "korvend" in a package.
Result<void> extractLauncherBinary(const Context& ctx, const std::string& package,
                                   const std::string& destination);

// Points the link "korvend" in `dir` at `program`, a bare name. An error of the first step, the
// making of the new link, is of kErrTempSymlink.
inline constexpr ErrorKind kErrTempSymlink{"temporary symlink"};
Result<void> SwitchProgram(const std::string& dir, const std::string& program);

class SelfUpdater {
 public:
  struct Host {
    db::Database& db;
    supervisor::Events& events;
    supervisor::MaintenanceService& maintenance;  // To be stopped before the updater is dropped.
    RestartSignals& restart;
    std::string launcher_dir;
    Clock& clock;
  };

  explicit SelfUpdater(Host host) : host_(std::move(host)), backoff_(host_.clock) {}

  // Once. Polls until the context is done.
  void startLauncherSelfVersionPolling(const Context& ctx);

 private:
  using Build = supervisor::PackageMetadata;

  void importStagedAPKHash();
  std::string readAppliedAPKHash() const;
  void persistAppliedAPKHash(std::string_view hash);
  std::string currentHash() const;

  void handleLauncherSelfUpdate(const Context& ctx, const Build& build);
  Result<void> prepare(const Context& ctx, const Build& build);
  Result<std::string> fetchPackage(const Context& ctx, const Build& build);
  void recordFailure(const Build& build);
  void recordSuccess(const Build& build);
  void applyUpdate(const Build& build);

  const Host host_;
  downloadbackoff::Backoff backoff_;
  std::unique_ptr<supervisor::LauncherVersionService> poller_;
};

}  // namespace tovak::daemon
