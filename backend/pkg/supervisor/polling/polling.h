// Watches the package service for new builds. A poller runs until its context ends or its service
// is destroyed, and calls back on its own task; a failed poll is logged and left to the next.

#pragma once

#include <functional>
#include <string>

#include "backend/pkg/packageclient/client.h"
#include "base/sync/task_group.h"

namespace tovak::supervisor {

// One build of a component.
using PackageMetadata = packageclient::MainMetadataResponse;
using MainComponentMetadataResponse = PackageMetadata;

// Asked once for each poll. The empty text means that there is none, or that it is not known.
using TextProvider = std::function<std::string()>;
using OnNewBuild = std::function<void(const Context&, const PackageMetadata&)>;

// LAUNCHER_VERSION_POLL_INTERVAL if that is a positive duration, else `fallback`.
Duration VersionPollInterval(Duration fallback);

// Polls after ten seconds and then at each multiple of the interval, until the context is done.
// False when that came before the first poll.
bool PollSoonAndThenEvery(const Context& ctx, Clock& clock, Duration interval,
                          const std::function<void()>& poll);

// The first 16 characters, by which logs and file names tell builds apart.
std::string ShortHash(std::string_view hash);

// For the main component, whose builds differ by docker digest.
class MainComponentVersionService {
 public:
  explicit MainComponentVersionService(packageclient::Client client, Clock& clock = SystemClock())
      : client_(std::move(client)), clock_(clock) {}

  // The build with that digest, or the newest.
  Result<PackageMetadata> GetMetadata(const Context& ctx, const std::string& component,
                                      const std::string& docker_digest = {}) const;

  // Polls after ten seconds and then at each multiple of the interval. `on_new` is called at every
  // poll for as long as the newest build is not the current one. While the current digest is not
  // known, builds are told apart by `installed_hash`, if that is given. Call once.
  void StartPolling(const Context& ctx, std::string component, TextProvider current_digest,
                    OnNewBuild on_new, Duration interval, TextProvider installed_hash = {});

 private:
  void poll(const Context& ctx, const std::string& component, const TextProvider& current_digest,
            const TextProvider& installed_hash, const OnNewBuild& on_new);

  const packageclient::Client client_;
  Clock& clock_;
  std::string last_notified_digest_;
  TaskGroup tasks_;
};

// For korvend itself in a container, whose builds differ by package hash.
class LauncherVersionService {
 public:
  explicit LauncherVersionService(packageclient::Client client, Clock& clock = SystemClock())
      : client_(std::move(client)), clock_(clock) {}

  // Timed as the main component's, but `on_new` is called only once for each build. Call once.
  void StartPolling(const Context& ctx, TextProvider current_hash, OnNewBuild on_new,
                    Duration interval);
  // For an update that failed: the next poll announces its build once more. From any thread.
  void OfferAgain() { offer_again_ = true; }

 private:
  void poll(const Context& ctx, const TextProvider& current_hash, const OnNewBuild& on_new);

  const packageclient::Client client_;
  Clock& clock_;
  std::string last_notified_hash_;
  std::atomic<bool> offer_again_ = false;
  TaskGroup tasks_;
};

// For sub-components, whose version is fixed and whose releases differ by package hash.
class VersionService {
 public:
  struct Watch {
    std::string name;
    TextProvider version;        // While it gives none, no poll is made.
    TextProvider authorization;  // The header's whole value.
    TextProvider installed_hash;
    OnNewBuild on_new;  // Called at every poll until the installed hash is the new one.
  };

  explicit VersionService(packageclient::Client client, Clock& clock = SystemClock())
      : client_(std::move(client)), clock_(clock) {}

  Result<PackageMetadata> GetSubComponentMetadata(const Context& ctx, const std::string& name,
                                                  const std::string& version,
                                                  const std::string& authorization) const;

  // Polls until the context is done, the first time after one interval.
  void PollSubComponent(const Context& ctx, const Watch& watch, Duration interval) const;

 private:
  void pollSubComponentOnce(const Context& ctx, const Watch& watch) const;

  packageclient::Client client_;
  Clock& clock_;
};

}  // namespace tovak::supervisor
