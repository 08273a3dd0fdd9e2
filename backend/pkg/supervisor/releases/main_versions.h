#pragma once

#include <optional>
#include <string>

#include "backend/pkg/supervisor/polling/polling.h"
#include "backend/pkg/supervisor/releases/download_pacer.h"

namespace tovak::supervisor {

class Supervisor;

struct MainComponentVersionInfo {
  // Fails unless this is the build that was asked for.
  Result<void> Matches(const std::string& requested_digest) const;

  std::string docker_digest;
  std::string semver;
  std::string sha256;
  bool ready = false;  // Downloaded and verified, as `apk_path`.
  std::string apk_path;
};

// The main component's current build and the newer one that is available: from its discovery,
// through its download, to the event that starts the upgrade. A newer discovery takes the place of
// an older one at any stage. Nothing is stored. Safe for any thread.
class MainVersions {
 public:
  MainVersions(Supervisor& supervisor, DownloadPacer& pacer)
      : supervisor_(supervisor), pacer_(pacer) {}

  std::optional<MainComponentVersionInfo> GetCurrentVersion() const {
    return records_.Lock()->current;
  }
  void SetCurrentVersion(MainComponentVersionInfo version);
  std::optional<MainComponentVersionInfo> GetAvailableVersion() const {
    return records_.Lock()->available;
  }
  void SetAvailableVersion(std::optional<MainComponentVersionInfo> version);
  // After a failed install or upgrade. A newer build that was discovered while the upgrade to
  // `failed_digest` ran stays available; without a digest the record goes whatever it holds.
  void ClearAvailableVersionAfterFailure(const std::string& failed_digest);

  // For every build that a poll reports, known or not. The download goes on in the background.
  void HandleNewMainComponentVersion(const PackageMetadata& build);

  // For the main component's own requests, which only the "coordinated" policy acts on.
  Result<void> ValidateUpgradeRequest(const std::string& digest) const;
  Result<void> RequestUpgrade(const std::string& digest);

 private:
  struct Records {
    bool IsAvailable(const std::string& digest) const {
      return available && available->docker_digest == digest;
    }

    std::optional<MainComponentVersionInfo> current;
    std::optional<MainComponentVersionInfo> available;
    // The upgrade to the available build was triggered. One that is carried out, or fails, ends by
    // clearing the record; so while this stays set, the state machine has not taken the trigger.
    bool triggered = false;
  };

  Result<MainComponentVersionInfo> readyVersion(const std::string& digest) const;
  void downloadMainComponentAPK(const Context& ctx, const PackageMetadata& build);
  std::optional<MainComponentVersionInfo> fetch(const Context& ctx, const PackageMetadata& build);
  void reportFetchFailure(const Error& error);
  void pruneCandidates(const PackageMetadata& build, const std::string& sha256);
  bool markReady(const MainComponentVersionInfo& version);
  void clearAvailableVersionIfNotReady(const std::string& digest);
  void applyPolicy(const PackageMetadata& build);
  void triggerUpgrade(const std::string& digest);
  void report(EventSeverity severity, std::string message, std::string details);
  std::string name() const;

  Supervisor& supervisor_;
  DownloadPacer& pacer_;
  Guarded<Records> records_;
};

}  // namespace tovak::supervisor
