#include "backend/pkg/setup/packages/download.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/crypto/hash.h"
#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::setup {
namespace {

constexpr size_t kBlockSize = 32 << 10;
constexpr Duration kReportInterval = 100ms;

Failure refusedByStorage(http::Response& response) {
  return Fail("S3 returned status {}: {}", response.status, ReadErrorBody(response));
}

// One run of DownloadPackageWithProgress. Its errors are worded for the operator.
class Download {
 public:
  Download(const Context& ctx, const PackageService& packages, PackageMetadataRequest wanted,
           const DownloadListener& report, Clock& clock)
      : ctx_(ctx),
        packages_(packages),
        wanted_(std::move(wanted)),
        report_(report),
        clock_(clock) {}

  Result<DownloadResult> Run() {
    metadata_ =
        TRY(packages_.GetPackageMetadata(ctx_, wanted_.component, wanted_.arch, wanted_.version),
            "Failed to get metadata");
    if (metadata_.cached) return alreadyCached(metadata_.cache_path);

    PackageCache& cache = packages_.cache();
    const PackageID id{metadata_.component, metadata_.version, metadata_.architecture,
                       metadata_.sha256};
    const std::string path = TRY(cache.CanonicalPath(id), "Failed to create file");
    const PackageCache::Claim claim = TRY(cache.ClaimPath(ctx_, path));
    if (os::Exists(path) && cache.CheckPackageCache(ctx_, id)) return alreadyCached(path);

    http::Body body = TRY(open());
    const int64_t size = TRY(save(body, path));
    launcherlog::Info("[Download Progress] Download complete: {} ({:.1f} MB)", path,
                      Megabytes(size));
    return succeeded(path, size,
                     fmt::format("Downloaded {} v{}", wanted_.component, metadata_.version));
  }

  DownloadProgress FinalRecord(const DownloadResult& result) const {
    return {.bytes_downloaded = result.size,
            .total_bytes = metadata_.size_compressed,
            .percentage = 100,
            .complete = true,
            .file_path = result.local_path,
            .docker_digest = result.docker_digest,
            .version = result.version,
            .sha256 = result.sha256};
  }

 private:
  DownloadResult alreadyCached(const std::string& path) const {
    launcherlog::Debug("[Download Progress] Package already cached at: {} (docker_digest: {})",
                       path, metadata_.docker_digest);
    return succeeded(path, metadata_.size_compressed, "Package already cached");
  }

  DownloadResult succeeded(const std::string& path, int64_t size, std::string message) const {
    return {.success = true,
            .component = wanted_.component,
            .version = metadata_.version,
            .architecture = wanted_.arch,
            .local_path = path,
            .sha256 = metadata_.sha256,
            .size = size,
            .message = std::move(message),
            .docker_digest = metadata_.docker_digest};
  }

  Result<http::Body> open() const {
    auto address =
        TRY(packages_.GetDownloadURL(ctx_, wanted_.component, wanted_.arch, wanted_.version),
            "Failed to get download URL");
    TRY(net::Url::Parse(address.download_url), "Failed to create request");
    auto response = TRY(packages_.client().Get(ctx_, address.download_url), "Failed to download");
    if (response.status != 200) return refusedByStorage(response);
    return std::move(response.body);
  }

  Result<int64_t> save(http::Body& body, const std::string& path) {
    TRY(os::MkdirAll(os::Dir(path)), "Failed to create cache dir");
    os::Replacement pending = TRY(os::Replacement::Begin(path), "Failed to create file");
    launcherlog::Debug("[Download Progress] Saving to {}", path);

    crypto::Hasher hasher;
    std::vector<char> buffer(kBlockSize);
    int64_t size = 0;
    started_ = reported_ = clock_.Monotonic();
    while (true) {
      TRY(ctx_.Check());
      const std::string_view block(buffer.data(), TRY(body.Read(buffer), "Download error"));
      if (block.empty()) break;
      TRY(pending.file().Write(block), "Failed to save file");
      hasher.Update(block);
      size += std::ssize(block);
      reportIfDue(size);
    }

    TRY(verify(hasher.FinishHex()));
    TRY(pending.Commit(), "Failed to save file");
    return size;
  }

  void reportIfDue(int64_t size) {
    if (clock_.Since(reported_) <= kReportInterval) return;
    const int64_t total = metadata_.size_compressed;
    report_({.bytes_downloaded = size,
             .total_bytes = total,
             .percentage = total > 0 ? 100.0 * size / total : 0,
             .speed_bps = size / Seconds(clock_.Since(started_))});
    reported_ = clock_.Monotonic();
  }

  Result<void> verify(const std::string& digest) const {
    launcherlog::Debug("[Download Progress] Verifying SHA256 hash of downloaded file...");
    if (digest != metadata_.sha256) {
      Failure mismatch =
          Fail("Downloaded file hash mismatch! Expected: {}, Got: {}", metadata_.sha256, digest);
      launcherlog::Error("[Download Progress] {}", mismatch.error());
      return mismatch;
    }
    launcherlog::Info("[Download Progress] SHA256 verified successfully");
    return {};
  }

  const Context& ctx_;
  const PackageService& packages_;
  const PackageMetadataRequest wanted_;
  const DownloadListener& report_;
  Clock& clock_;
  PackageMetadataResponse metadata_;
  Instant started_, reported_;
};

}  // namespace

DownloadResult DownloadPackageWithProgress(const Context& ctx, const PackageService& packages,
                                           const std::string& component, const std::string& arch,
                                           const std::string& version,
                                           const DownloadListener& report, Clock& clock) {
  launcherlog::Info("[Download Progress] Starting download for {} ({}) version={}", component, arch,
                    text::Quote(version));
  Download download(ctx, packages, {.component = component, .arch = arch, .version = version},
                    report, clock);
  auto result = download.Run();
  if (result) {
    report(download.FinalRecord(*result));
    return *result;
  }
  const bool cancelled = ctx.Done();
  report({.error = cancelled ? "Download cancelled" : result.error().message()});
  return {.message = cancelled ? "Cancelled" : result.error().message()};
}

Result<DownloadResult> DownloadPackage(const Context& ctx, const PackageService& packages,
                                       const std::string& component, const std::string& arch) {
  launcherlog::Info("[Download] Starting download for {} ({})", component, arch);
  auto metadata =
      TRY(packages.GetPackageMetadata(ctx, component, arch, ""), "failed to get package metadata");
  auto address =
      TRY(packages.GetDownloadURL(ctx, component, arch, ""), "failed to get download URL");
  const std::string name =
      fmt::format("tovak-{}-{}-r{}.apk", component, metadata.version, metadata.release);
  TRY(CheckNamePart("file name", name), "failed to create local file");
  const std::string path = os::Join(packages.cache().dir(), name);
  const PackageCache::Claim claim = TRY(packages.cache().ClaimPath(ctx, path));

  TRY(net::Url::Parse(address.download_url), "failed to create download request");
  auto response =
      TRY(packages.client().Get(ctx, address.download_url), "failed to download from S3");
  if (response.status != 200) return refusedByStorage(response);

  TRY(os::MkdirAll(os::Dir(path)), "failed to create cache directory");
  os::Replacement pending = TRY(os::Replacement::Begin(path), "failed to create local file");
  int64_t size = 0;
  auto append = [&](std::string_view block) {
    size += std::ssize(block);
    return pending.file().Write(block);
  };
  TRY(response.body.CopyTo(append), "failed to save file");
  TRY(pending.Commit(), "failed to rename downloaded file");
  return DownloadResult{
      .success = true,
      .component = component,
      .version = metadata.version,
      .architecture = arch,
      .local_path = path,
      .sha256 = address.sha256,
      .size = size,
      .message = fmt::format("Downloaded {} v{} ({} bytes)", component, metadata.version, size),
      .docker_digest = metadata.docker_digest};
}

}  // namespace tovak::setup
