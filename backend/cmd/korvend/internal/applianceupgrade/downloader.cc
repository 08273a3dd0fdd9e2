/*
 * Takes one offered build from its announcement to a pending row in the store. HandleUpdate runs
 * the steps in order and stops at the first that fails: store readiness, backoff, download, digest
 * check, room to unpack, and storing. The file in the cache carries progress from one attempt to
 * the next, while the backoff counts failures in memory. Lack of disk space is reported as a
 * shortfall and, when found before a download begins, stays out of that count.
 */
#include "backend/cmd/korvend/internal/applianceupgrade/discovery.h"
#include "backend/cmd/korvend/internal/applianceupgrade/version.h"
#include "backend/pkg/artifactcache/artifactcache.h"
#include "backend/pkg/diskspace/diskspace.h"
#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/supervisor/polling/polling.h"
#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::applianceupgrade {
namespace {

double megabytes(int64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

}  // namespace

// The channel's member pointer picks which of the current versions to compare with. If nothing is
// known to be installed, any build counts as newer.
bool Downloader::IsNewer(const Metadata& build) const {
  const std::string installed = env_.store.GetCurrentVersions().*channel_.installed_version;
  if (installed.empty() || versionStrictlyGreater(build.version, installed)) return true;
  launcherlog::Info("[Daemon] Ignoring {} v{}: not newer than installed v{}",
                    channel_.names.display, build.version, installed);
  return false;
}

bool Downloader::HandleUpdate(const Context& ctx, const Metadata& build) {
  announce(build);
  if (!storeIsReady()) return false;
  if (auto made = os::MkdirAll(env_.layout.CacheDir()); !made) {
    launcherlog::Error("[Daemon] Failed to create {} cache dir: {}", channel_.names.source,
                       made.error());
    return false;
  }
  // Asked before fetch, so that during the backoff not even a download URL is requested.
  if (!allowDownloadAttempt()) return false;
  auto row = fetch(ctx, build);
  if (!row) return false;
  // Recorded before the last two steps, because the count is about downloads: a verified file ends
  // the run of failures even if there is no room to unpack it or the store turns the row down.
  recordDownloadSuccess(*row);
  return (!channel_.extracted || hasRoomToExtract(*row)) && store(*row);
}

void Downloader::announce(const Metadata& build) const {
  launcherlog::Info("[Daemon] New {} available: {} ({}SHA256: {})", channel_.names.announcement,
                    build.version,
                    channel_.by_build_id ? fmt::format("build_id: {}, ", build.build_id) : "",
                    supervisor::ShortHash(build.sha256));
}

// Only saves a download: Upsert decides.
bool Downloader::storeIsReady() const {
  auto blocked = env_.store.PendingWritesBlocked();
  if (!blocked) {
    launcherlog::Warn("[Daemon] Failed to check {} store readiness: {}", channel_.names.store,
                      blocked.error());
  } else if (*blocked) {
    launcherlog::Info("[Daemon] Deferring {} download while appliance upgrade state is busy",
                      channel_.names.update);
  }
  // A failed check counts as blocked, so the download waits for a later poll.
  return !blocked.value_or(true);
}

std::optional<Row> Downloader::fetch(const Context& ctx, const Metadata& build) {
  Row row{.kind = channel_.kind,
          .version = build.version,
          .build_id = channel_.by_build_id ? build.build_id : ""};
  // The offer is needed even when the file is already cached, because its digest is part of the
  // file name.
  auto offer = upstream_.packages.MainDownloadURL(ctx, channel_.kind, upstream_.token());
  if (!offer) {
    launcherlog::Error("[Daemon] Failed to get {} download URL: {}", channel_.names.source,
                       offer.error());
    recordDownloadFailure(row, offer.error());
    return std::nullopt;
  }
  // The offer's digest wins, and the metadata's is used only when the offer has none. With neither
  // there is nothing to verify against, so the attempt ends here.
  row.sha256 = offer->sha256.empty() ? build.sha256 : offer->sha256;
  if (row.sha256.empty()) {
    launcherlog::Error("[Daemon] {} missing sha256", channel_.names.response);
    return std::nullopt;
  }
  const std::string name = fileName(row);
  // cacheSafe replaces separators but lets other characters through, such as a zero byte, so the
  // name is checked before it becomes a path.
  if (!os::IsSafeName(name)) {
    recordDownloadFailure(row, Error("unusable file name " + text::Quote(name)));
    return std::nullopt;
  }
  row.bundle_path = os::Join(env_.layout.CacheDir(), name);

  const bool missing = os::IsNotExist(os::Stat(row.bundle_path));
  // A file that is already there skips the download but never the check. The order matters, as
  // verify needs the complete file.
  if ((missing && !download(ctx, *offer, row)) || !verify(ctx, row)) return std::nullopt;
  return row;
}

// Version 2.0 of the appliance core gives "appliance-core-2.0-", the short digest and ".apk"; an
// OS image has its build id before the digest. The kind and dash at the front are what store()
// later cleans up by, so they must stay in step.
std::string Downloader::fileName(const Row& row) const {
  return cacheSafe(fmt::format("{}-{}-{}{}{}", row.kind, row.version,
                               channel_.by_build_id ? row.build_id + "-" : "",
                               supervisor::ShortHash(row.sha256), channel_.extension));
}

bool Downloader::download(const Context& ctx, const packageclient::DownloadURLResponse& offer,
                          const Row& row) {
  const auto& names = channel_.names;
  const int64_t partial = artifactcache::PartialSize(row.bundle_path);
  // Only the missing part needs room: with 30 of 100 bytes present, 70. Taking the larger of the
  // two first keeps the difference from going negative, which the cast would turn into a huge
  // number: 120 present of 100 gives 0.
  const auto rest = static_cast<uint64_t>(std::max(offer.size, partial) - partial);
  if (auto room = ensureSpace(env_.layout.CacheDir(), rest); !room) {
    launcherlog::Error("[Daemon] Aborting {} download, disk space check failed: {}", names.update,
                       room.error());
    return false;
  }
  if (partial > 0) {
    launcherlog::Info("[Daemon] Resuming {} download from {:.1f} MB of {:.1f} MB", names.update,
                      megabytes(partial), megabytes(offer.size));
  }

  auto done = artifactcache::DownloadWithOptions(ctx, &upstream_.downloads, offer.download_url,
                                                 row.bundle_path, nullptr, env_.clock);
  if (done) return true;
  launcherlog::Error("[Daemon] Failed to download {}: {}", names.file, done.error());
  // The disk can still fill up during the transfer, after the check above has passed. Operators
  // then get an event at once, without waiting for the backoff threshold.
  if (done.error().Errno() == ENOSPC) {
    env_.Emit(Severity::kError, row.kind,
              fmt::format("{} download failed: not enough disk space", names.title), details(row));
  }
  // A transfer cut short by shutdown says nothing about the service, so it is not counted.
  if (!ctx.Done()) recordDownloadFailure(row, done.error());
  return false;
}

// A file with the wrong digest is deleted; if it stayed, each later attempt would find it present,
// skip the download and fail here again.
bool Downloader::verify(const Context& ctx, const Row& row) {
  auto verified = artifactcache::VerifySHA256(ctx, row.bundle_path, row.sha256);
  // A shutdown in the middle of the check is no reason to fetch gigabytes again.
  if (verified || ctx.Done()) return verified.has_value();
  (void)os::Remove(row.bundle_path);
  launcherlog::Error("[Daemon] {} checksum verification failed: {}", channel_.names.file_title,
                     verified.error());
  recordDownloadFailure(row, verified.error());
  return false;
}

// Only a measured shortage stops the upgrade. If the bundle's size cannot be worked out, the
// answer is true and the upgrade goes on.
bool Downloader::hasRoomToExtract(const Row& row) const {
  const std::string dir = env_.layout.StagedDir();
  // The block size of the target matters because files take up whole blocks: with blocks of 4096
  // bytes, a file of one byte can cost 4096.
  auto size = diskspace::ExtractedSizeOnDisk(row.bundle_path, diskspace::BlockSizeForPath(dir));
  if (!size) {
    launcherlog::Warn("[Daemon] {}: cannot size {}, skipping extract space check: {}", row.kind,
                      row.bundle_path, size.error());
    return true;
  }
  auto room = ensureSpace(dir, *size);
  if (!room) {
    launcherlog::Error("[Daemon] Aborting {} upgrade, extract space check failed: {}", row.kind,
                       room.error());
  }
  return room.has_value();
}

// A shortfall shows in the status until this kind stores a row.
Result<void> Downloader::ensureSpace(const std::string& dir, uint64_t size) const {
  auto room = diskspace::EnsureSpace(dir, size);
  // Other errors, such as a failed query of the disk, go back to the caller without being shown as
  // a shortfall.
  if (const auto* shortfall = room ? nullptr : room.error().Detail<diskspace::ShortfallError>()) {
    env_.events.EmitDiskShortfall(channel_.kind, *shortfall);
  }
  return room;
}

// Upsert has three outcomes: an error, which is logged, a false, which means the row was not
// taken, and a true. Only the last clears the shortfall and tidies the cache.
bool Downloader::store(const Row& row) const {
  auto stored = env_.store.Upsert(row);
  if (!stored) {
    launcherlog::Error("[Daemon] Failed to store {} upgrade row: {}", channel_.names.display,
                       stored.error());
  }
  if (!stored.value_or(false)) return false;
  env_.events.ClearDiskShortfall(row.kind);
  // Must come after the row is stored, since until then an older row may still point to one of
  // these files. The path to keep is compared as text, which works because fetch joined it from
  // the same directory.
  cleanupOldCacheFiles(env_.layout.CacheDir(), row.kind + "-", row.bundle_path);
  return true;
}

std::string Downloader::details(const Row& row) const {
  return channel_.by_build_id ? fmt::format("version={} build_id={}", row.version, row.build_id)
                              : fmt::format("version={}", row.version);
}

bool Downloader::allowDownloadAttempt() const {
  if (backoff_.Allow(channel_.kind)) return true;
  launcherlog::Info(
      "[Daemon] Skipping {} download attempt: backing off after {}+ consecutive failures "
      "(retrying hourly)",
      channel_.names.display, backoff_.Threshold());
  return false;
}

// Each failure is logged, but the event goes out only when the backoff reports the threshold, so a
// long outage does not flood the history.
void Downloader::recordDownloadFailure(const Row& row, const Error& error) {
  const std::string_view name = channel_.names.display;
  auto [failures, at_threshold] = backoff_.RecordFailure(row.kind);
  launcherlog::Warn("[Daemon] {} download cycle failed ({} consecutive): {}", name, failures,
                    error);
  if (!at_threshold) return;
  env_.Emit(Severity::kError, row.kind,
            fmt::format("{} download failing repeatedly; retrying hourly", name),
            fmt::format("{} consecutive_failures={} last_error={}", details(row), failures, error));
}

// Announces a recovery only if the backoff reports that the failures had reached the threshold,
// which pairs it with the earlier event.
void Downloader::recordDownloadSuccess(const Row& row) {
  auto [failures, at_threshold] = backoff_.RecordSuccess(row.kind);
  if (!at_threshold) return;
  env_.Emit(Severity::kInfo, row.kind, fmt::format("{} download recovered", channel_.names.display),
            fmt::format("{} succeeded_after_failures={}", details(row), failures));
}

}  // namespace tovak::applianceupgrade
