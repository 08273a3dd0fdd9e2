// Getting a package into the cache, and making sure of the room for it.

#include <algorithm>

#include "backend/pkg/artifactcache/artifactcache.h"
#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/supervisor/install/installer.h"
#include "base/crypto/hash.h"
#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::supervisor {
namespace {

constexpr Duration kProgressInterval = 100ms;

Result<void> during(FetchStage stage, Result<void> result) {
  return result ? result : Fail(result.error().With(stage));
}

// A package that fails is removed, so that the next attempt downloads it again.
Result<void> verify(const Context& ctx, const std::string& package, const std::string& expected) {
  auto hash = crypto::Sha256File(ctx, package);
  if (hash == expected) return {};
  if (!ctx.Done()) (void)os::Remove(package);
  if (!hash) return during(FetchStage::kHash, Fail(hash.error()));
  return during(FetchStage::kChecksum, Fail("expected {}, got {}", expected, *hash));
}

double mebibytes(int64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

}  // namespace

Result<std::string> Installer::Fetch(const Context& ctx, const Build& build,
                                     const packageclient::DownloadURLResponse& source) {
  auto turn = takeTurn(build.name);
  std::string package = os::Join(layout_.CacheDir(), build.PackageName());
  TRY(during(FetchStage::kCacheDir, os::MkdirAll(layout_.CacheDir())));
  TRY(during(FetchStage::kSpace, ensureDownloadSpace(build.name, source.size, package)));
  if (os::Exists(package)) {
    launcherlog::Debug("[Supervisor] APK already in cache: {}", package);
  } else {
    TRY(during(FetchStage::kDownload,
               downloadFileWithProgress(ctx, build, source.download_url, package, source.size)));
  }
  TRY(verify(ctx, package, build.sha256));
  return package;
}

Result<void> Installer::downloadFileWithProgress(const Context& ctx, const Build& build,
                                                 const std::string& url, const std::string& package,
                                                 int64_t size) {
  launcherlog::Info("[Supervisor] Downloading {} v{} to {} (size: {} bytes)", build.name,
                    build.version, package, size);
  const int64_t partial = artifactcache::PartialSize(package);
  if (partial > 0) {
    launcherlog::Info("[Supervisor] Resuming {} v{} download from {:.1f} MB of {:.1f} MB",
                      build.name, build.version, mebibytes(partial), mebibytes(size));
  }

  const Instant began = clock_.Monotonic();
  Instant reported = began;
  auto report = [&](int percent, int64_t done, int64_t total) {
    reported = clock_.Monotonic();
    double seconds = Seconds(reported - began);
    double speed = seconds > 0 ? std::max<int64_t>(done - partial, 0) / seconds : 0;
    events_.UpdateDownloadProgress({.component_name = build.name,
                                    .version = build.version,
                                    .progress = percent,
                                    .bytes_total = total,
                                    .bytes_done = done,
                                    .speed_bps = speed,
                                    .status = "downloading"});
  };
  report(0, 0, size);

  const http::Client client = hooks_.http_client(0s);
  int64_t received = partial;
  auto downloaded = artifactcache::DownloadWithOptions(
      ctx, &client, url, package, [&](int64_t done, int64_t total) {
        received = done;
        if (clock_.Since(reported) < kProgressInterval) return;
        if (total <= 0) total = size;
        report(total > 0 ? text::ClampCast<int>(100.0 * done / total) : 0, done, total);
      });
  if (!downloaded) {
    events_.ClearDownloadProgress(build.name);
    return downloaded;
  }
  report(100, received, size);
  launcherlog::Info("[Supervisor] Downloaded {} bytes for {}", received, build.name);
  return {};
}

Result<void> Installer::ensureDownloadSpace(const std::string& name, int64_t size,
                                            const std::string& package) {
  int64_t partial = artifactcache::PartialSize(package);
  return ensureSpace(name, layout_.CacheDir(), size > partial ? size - partial : 0);
}

Result<void> Installer::EnsureExtractSpace(const std::string& name, const std::string& package) {
  const std::string& dir = layout_.software_dir;
  auto size = diskspace::ExtractedSizeOnDisk(package, diskspace::BlockSizeForPath(dir));
  if (size) return ensureSpace(name, dir, *size);
  launcherlog::Warn("[Supervisor] {}: cannot size {}, skipping extract space check: {}", name,
                    package, size.error());
  return {};
}

Result<void> Installer::ensureSpace(const std::string& name, const std::string& dir,
                                    uint64_t bytes) {
  Result<void> room = diskspace::EnsureSpace(dir, bytes, diskspace::kDefaultMargin);
  if (room) {
    events_.ClearDiskShortfall(name);
  } else if (const auto* shortfall = room.error().Detail<diskspace::ShortfallError>()) {
    events_.EmitDiskShortfall(name, *shortfall);
  }
  return room;
}

}  // namespace tovak::supervisor
