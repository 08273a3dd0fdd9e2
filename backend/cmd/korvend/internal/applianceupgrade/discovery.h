// Finds the newest build of one kind, downloads and verifies it, and makes it the pending upgrade.

#pragma once

#include <functional>
#include <optional>
#include <string>

#include "backend/cmd/korvend/internal/applianceupgrade/channel.h"
#include "backend/pkg/downloadbackoff/backoff.h"

namespace tovak::applianceupgrade {

// The way to the package service.
struct Upstream {
  packageclient::Client packages;
  http::Client downloads;  // Without an overall time-out.
  // The bare token. Without one, requests go without their Authorization header.
  std::function<std::string()> token = [] { return std::string(); };
};

// For one thread at a time. Failures are logged, and the next poll tries again: a partial file is
// resumed, and a complete one only verified.
class Downloader {
 public:
  Downloader(const ReleaseChannel& channel, Environment env, Upstream upstream)
      : channel_(channel), env_(std::move(env)), upstream_(std::move(upstream)) {}

  // Than what is installed. A "no" is logged.
  bool IsNewer(const Metadata& build) const;
  // True when the build has become the pending row.
  bool HandleUpdate(const Context& ctx, const Metadata& build);

 private:
  void announce(const Metadata& build) const;
  bool storeIsReady() const;
  // The row for a build that now lies verified in the cache.
  std::optional<Row> fetch(const Context& ctx, const Metadata& build);
  std::string fileName(const Row& row) const;
  bool download(const Context& ctx, const packageclient::DownloadURLResponse& offer,
                const Row& row);
  bool verify(const Context& ctx, const Row& row);
  bool hasRoomToExtract(const Row& row) const;
  Result<void> ensureSpace(const std::string& dir, uint64_t size) const;
  bool store(const Row& row) const;

  std::string details(const Row& row) const;
  bool allowDownloadAttempt() const;
  void recordDownloadFailure(const Row& row, const Error& error);
  void recordDownloadSuccess(const Row& row);

  const ReleaseChannel& channel_;
  const Environment env_;
  const Upstream upstream_;
  downloadbackoff::Backoff backoff_{env_.clock};
};

// For one thread at a time.
class UpdatePoller {
 public:
  // `on_pending` is called whenever a new pending row is stored.
  UpdatePoller(const ReleaseChannel& channel, const Environment& env, const Upstream& upstream,
               std::function<void()> on_pending)
      : channel_(channel),
        env_(env),
        upstream_(upstream),
        on_pending_(std::move(on_pending)),
        downloader_(channel, env, upstream) {}

  // Until the context is done.
  void Run(const Context& ctx, Duration interval);
  void PollOnce(const Context& ctx);

 private:
  const ReleaseChannel& channel_;
  const Environment env_;
  const Upstream upstream_;
  const std::function<void()> on_pending_;
  Downloader downloader_;
  // The build that was last stored or turned down, and is not looked at again.
  std::string last_handled_key_;
};

}  // namespace tovak::applianceupgrade
