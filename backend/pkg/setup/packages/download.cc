/*
 * Downloads packages into the cache, sharing one transfer among all requests for the same path and
 * digest. A Waiter looks up the metadata and joins a Fetch, whose Transfer runs on its own task,
 * claims the path, streams the body to a partial file and renames it after the digest matches.
 * Progress and outcome pass through the Fetch under the owner's mutex_, and its watchers wake the
 * waiters. The last waiter to leave cancels the transfer. DownloadPackage at the end is a plain
 * path of its own, without sharing or progress.
 */
#include "backend/pkg/setup/packages/download.h"

#include <atomic>
#include <optional>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/crypto/hash.h"
#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::setup {
namespace {

// Also the most that is read between two checks for cancellation.
constexpr size_t kBlockSize = 32 << 10;
constexpr Duration kReportInterval = 100ms;

Failure refusedByStorage(http::Response& response) {
  return Fail("S3 returned status {}: {}", response.status, ReadErrorBody(response));
}

}  // namespace

// The state of one shared transfer. The map, the task and the waiters each hold a reference, so it
// stays valid for a waiter after it has left the map.
struct Downloads::Fetch {
  struct Delivered {
    std::string path;
    int64_t size = 0;
    bool cached = false;  // Found in the cache, which another writer had filled meanwhile.
  };

  Fetch(Key key, PackageMetadataRequest wanted, PackageMetadataResponse metadata)
      : key(std::move(key)), wanted(std::move(wanted)), metadata(std::move(metadata)) {}

  // The path and the full digest. Two digests with the same short form give two fetches for one
  // path, and the claim on the path then makes them take turns.
  const Key key;
  const PackageMetadataRequest wanted;  // As the first to wait asked for it.
  const PackageMetadataResponse metadata;
  CancelContext ctx;  // The transfer's own. Set before any other request can find it.
  Signal finished;    // The task is over: no partial file is left, and the path is free.

  // Counts each new progress record and the outcome, for waiters to wake by.
  std::atomic<uint64_t> changes = 0;
  // Mutable because waiters watch through a const reference.
  mutable Watchers watchers;

  // Under the owner's mutex_.
  size_t waiting = 0;
  // Counts progress records alone, while `changes` also counts the outcome. A waiter compares it
  // to tell whether `progress` is new to it.
  uint64_t reports = 0;
  DownloadProgress progress;  // The latest.
  // Set once, together with the removal from the map.
  std::optional<Result<Delivered>> outcome;
};

// The transfer itself, on the fetch's task. Its errors are worded for the operator.
class Downloads::Transfer {
 public:
  Transfer(const Context& ctx, Downloads& owner, Fetch& fetch)
      : ctx_(ctx),
        owner_(owner),
        fetch_(fetch),
        packages_(owner.packages_),
        wanted_(fetch.wanted),
        metadata_(fetch.metadata),
        clock_(owner.clock_) {}

  // Takes the claim first, then looks at the path again, because an earlier writer may have
  // delivered the file during the wait. The claim is held until the file has its final name or the
  // partial file is gone.
  Result<Fetch::Delivered> Run() {
    const std::string& path = fetch_.key.first;
    PackageCache& cache = packages_.cache();
    const PackageCache::Claim claim = TRY(cache.ClaimPath(ctx_, path));
    const PackageID id{metadata_.component, metadata_.version, metadata_.architecture,
                       metadata_.sha256};
    // Without the test for existence, a missing file would make the cache hash every other package
    // in the directory.
    if (os::Exists(path) && cache.CheckPackageCache(ctx_, id)) {
      return Fetch::Delivered{.path = path, .size = metadata_.size_compressed, .cached = true};
    }

    http::Body body = TRY(open());
    const int64_t size = TRY(save(body, path));
    launcherlog::Info("[Download Progress] Download complete: {} ({:.1f} MB)", path,
                      Megabytes(size));
    return Fetch::Delivered{.path = path, .size = size};
  }

 private:
  Result<http::Body> open() const {
    auto address =
        TRY(packages_.GetDownloadURL(ctx_, wanted_.component, wanted_.arch, wanted_.version),
            "Failed to get download URL");
    // Only checks that the address parses; the request below uses the text itself.
    TRY(net::Url::Parse(address.download_url), "Failed to create request");
    auto response = TRY(packages_.client().Get(ctx_, address.download_url), "Failed to download");
    if (response.status != 200) return refusedByStorage(response);
    return std::move(response.body);
  }

  // Writes and hashes block by block, and returns the number of bytes received. Any early return
  // drops `pending` uncommitted, which takes the partial file away.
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
      // The block points into the buffer, so it must be written and hashed before the next read
      // overwrites it.
      const std::string_view block(buffer.data(), TRY(body.Read(buffer), "Download error"));
      if (block.empty()) break;
      TRY(pending.file().Write(block), "Failed to save file");
      hasher.Update(block);
      size += std::ssize(block);
      reportIfDue(size);
    }

    // Must come before Commit(), which gives the file the name that readers look for.
    TRY(verify(hasher.FinishHex()));
    TRY(pending.Commit(), "Failed to save file");
    return size;
  }

  // For 50 of 200 bytes after half a second this reports 25 percent and 100 bytes per second. An
  // unknown total gives 0 percent. The elapsed time cannot be zero in the division, since more
  // than the interval has passed since reported_, which is never earlier than started_.
  void reportIfDue(int64_t size) {
    if (clock_.Since(reported_) <= kReportInterval) return;
    const int64_t total = metadata_.size_compressed;
    owner_.publish(fetch_, {.bytes_downloaded = size,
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

  // These references hold for the whole transfer, because run() keeps the fetch alive while Run()
  // is at work.
  const Context& ctx_;
  Downloads& owner_;
  Fetch& fetch_;
  const PackageService& packages_;
  const PackageMetadataRequest& wanted_;
  const PackageMetadataResponse& metadata_;
  Clock& clock_;
  Instant started_, reported_;
};

// One request's download: it looks the package up, then waits for its transfer and passes on what
// that reports.
class Downloads::Waiter {
 public:
  Waiter(const Context& ctx, Downloads& owner, PackageMetadataRequest wanted,
         const DownloadListener& report)
      : ctx_(ctx), owner_(owner), wanted_(std::move(wanted)), report_(report) {}

  // Cached metadata ends the request without a transfer. Otherwise the canonical path and the
  // digest form the key under which requests meet.
  Result<DownloadResult> Run() {
    const PackageService& packages = owner_.packages_;
    metadata_ =
        TRY(packages.GetPackageMetadata(ctx_, wanted_.component, wanted_.arch, wanted_.version),
            "Failed to get metadata");
    if (metadata_.cached) return alreadyCached(metadata_.cache_path);

    const PackageID id{metadata_.component, metadata_.version, metadata_.architecture,
                       metadata_.sha256};
    // Fails for metadata whose texts cannot form a file name, before any transfer is started.
    const std::string path = TRY(packages.cache().CanonicalPath(id), "Failed to create file");
    const Fetch::Delivered delivered = TRY(await({path, metadata_.sha256}));
    if (delivered.cached) return alreadyCached(delivered.path);
    return succeeded(delivered.path, delivered.size,
                     fmt::format("Downloaded {} v{}", wanted_.component, metadata_.version));
  }

  // Valid only after Run() has succeeded, since it draws on the metadata fetched there.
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
  // Ready once the transfer has more to tell than this waiter has taken.
  struct News : Waitable {
    News(const Fetch& fetch, uint64_t seen) : fetch(fetch), seen(seen) {}
    // Compares for inequality with the count last taken, so a change that came before the wait
    // began is noticed at once.
    bool Ready() const override { return fetch.changes != seen; }
    Watchers* watchers() const override { return &fetch.watchers; }
    const Fetch& fetch;
    const uint64_t seen;
  };

  // Passes on progress until there is an outcome or the context ends. A slow listener misses
  // records in between and gets the latest: after three reports during one call, it is called once
  // more, not three times.
  Result<Fetch::Delivered> await(const Key& key) {
    const std::shared_ptr<Fetch> fetch = TRY(owner_.join(key, wanted_, metadata_));
    // Starting from zero gives a late joiner the latest record right away.
    uint64_t seen = 0, reported = 0;
    // Index 0 is the context, so the loop ends when this request is cancelled.
    while (WaitAny(ctx_, News(*fetch, seen)) != 0) {
      std::optional<DownloadProgress> progress;
      std::optional<Result<Fetch::Delivered>> outcome;
      {
        // Copies everything under the lock and calls the listener after it, so a slow client does
        // not hold up the transfer or the other waiters.
        std::lock_guard lock(owner_.mutex_);
        seen = fetch->changes;
        if (fetch->reports != reported) progress = fetch->progress;
        reported = fetch->reports;
        outcome = fetch->outcome;
      }
      // Comes before the outcome, so a record that arrives together with it is not lost.
      if (progress) report_(*progress);
      // Needs no leave(), because run() removed the fetch from the map when it set the outcome.
      if (outcome) return std::move(*outcome);
    }
    // The task takes its partial file away before it ends, and nobody should find it after us.
    if (owner_.leave(fetch)) fetch->finished.Wait();
    return Fail(kErrCanceled);
  }

  DownloadResult alreadyCached(const std::string& path) const {
    launcherlog::Debug("[Download Progress] Package already cached at: {} (docker_digest: {})",
                       path, metadata_.docker_digest);
    return succeeded(path, metadata_.size_compressed, "Package already cached");
  }

  // The version comes from the metadata, since the request may have left it empty; component and
  // architecture are given back as they were asked for.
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

  const Context& ctx_;
  Downloads& owner_;
  const PackageMetadataRequest wanted_;
  const DownloadListener& report_;
  PackageMetadataResponse metadata_;
};

Downloads::Downloads(const PackageService& packages, Clock& clock)
    : packages_(packages), clock_(clock) {}

// Sets the flag first, so that no join() can start a task after the others are stopped. The lock
// is released before that, because run() needs it to record its outcome.
void Downloads::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  tasks_.Stop();
}

// Finds or starts the fetch and counts the caller in, all in one locked step. The count cannot
// reach zero between finding a fetch and joining it.
Result<std::shared_ptr<Downloads::Fetch>> Downloads::join(const Key& key,
                                                          const PackageMetadataRequest& wanted,
                                                          const PackageMetadataResponse& metadata) {
  std::shared_ptr<Fetch> fetch;
  bool under_way = false;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return Fail(kErrCanceled);
    // Creates an empty slot for a new key, which has to be erased again if no task can be started.
    std::shared_ptr<Fetch>& slot = fetches_[key];
    under_way = slot != nullptr;
    if (!under_way) {
      auto started = std::make_shared<Fetch>(key, wanted, metadata);
      // The task holds its own reference to the fetch. It may start running at once, but cannot
      // publish or finish before this lock is released.
      auto ctx = tasks_.Go([this, started](const Context& ctx) { run(ctx, started); });
      if (!ctx) {
        fetches_.erase(key);
        return Fail("Failed to download: no thread for the transfer");
      }
      // Set before the lock is released, as any waiter that finds the fetch may be the one to
      // cancel it.
      started->ctx = *ctx;
      slot = std::move(started);
    }
    ++slot->waiting;
    fetch = slot;
  }
  if (under_way) {
    launcherlog::Debug("[Download Progress] Waiting for the download of {} already under way",
                       key.first);
  }
  return fetch;
}

// Returns true only to the last waiter of an unfinished transfer, which must then wait for the
// task to end. With two waiters, the first call leaves one and returns false; the second reaches
// zero, removes the fetch and cancels it.
bool Downloads::leave(const std::shared_ptr<Fetch>& fetch) {
  {
    std::lock_guard lock(mutex_);
    if (--fetch->waiting > 0 || fetch->outcome) return false;
    // Removed before it is cancelled, so a new request starts a fresh transfer instead of joining
    // a dying one. That transfer waits for the path until this one drops its claim.
    fetches_.erase(fetch->key);
  }
  fetch->ctx.Cancel();
  return true;
}

void Downloads::run(const Context& ctx, const std::shared_ptr<Fetch>& fetch) {
  // The Transfer is gone when this statement ends, and with it the claim and any partial file.
  Result<Fetch::Delivered> delivered = Transfer(ctx, *this, *fetch).Run();
  // Cancelling shows up as a read or request error, which is replaced here. A transfer that still
  // succeeded keeps its result.
  if (!delivered && ctx.Done()) delivered = Fail(kErrCanceled);
  {
    // Outcome and removal happen under one lock, so a request either joins a fetch that is still
    // running or starts another.
    std::lock_guard lock(mutex_);
    fetch->outcome = std::move(delivered);
    ++fetch->changes;
    // A fetch that nobody waits for any more has been taken out already, and may have a successor.
    if (auto it = fetches_.find(fetch->key); it != fetches_.end() && it->second == fetch) {
      fetches_.erase(it);
    }
  }
  fetch->watchers.Wake();
  // Fires last, because a departing waiter takes it as proof that nothing is left on disk.
  fetch->finished.Fire();
}

void Downloads::publish(Fetch& fetch, const DownloadProgress& progress) {
  {
    std::lock_guard lock(mutex_);
    fetch.progress = progress;
    ++fetch.reports;
    ++fetch.changes;
  }
  fetch.watchers.Wake();
}

// Reports progress and then exactly one closing record, either complete or with an error, from the
// calling thread. Failures come back in the result's message.
DownloadResult Downloads::DownloadPackageWithProgress(const Context& ctx,
                                                      const std::string& component,
                                                      const std::string& arch,
                                                      const std::string& version,
                                                      const DownloadListener& report) {
  launcherlog::Info("[Download Progress] Starting download for {} ({}) version={}", component, arch,
                    text::Quote(version));
  Waiter waiter(ctx, *this, {.component = component, .arch = arch, .version = version}, report);
  auto result = waiter.Run();
  if (result) {
    report(waiter.FinalRecord(*result));
    return *result;
  }
  // The context may have ended while another error was on its way, and a stopped service cancels
  // with the caller's context still live. Both count as cancelled.
  const bool cancelled = ctx.Done() || result.error().Is(kErrCanceled);
  report({.error = cancelled ? "Download cancelled" : result.error().message()});
  return {.message = cancelled ? "Cancelled" : result.error().message()};
}

// Does not hash what it receives, so the file gets a name of its own, such as
// "tovak-ovix-1.0-r0.apk", and the digest in the result is the one that came with the address.
Result<DownloadResult> DownloadPackage(const Context& ctx, const PackageService& packages,
                                       const std::string& component, const std::string& arch) {
  launcherlog::Info("[Download] Starting download for {} ({})", component, arch);
  auto metadata =
      TRY(packages.GetPackageMetadata(ctx, component, arch, ""), "failed to get package metadata");
  auto address =
      TRY(packages.GetDownloadURL(ctx, component, arch, ""), "failed to get download URL");
  const std::string name =
      fmt::format("tovak-{}-{}-r{}.apk", component, metadata.version, metadata.release);
  // Version and release come from the metadata answer, so the finished name is checked before it
  // becomes a path.
  TRY(CheckNamePart("file name", name), "failed to create local file");
  const std::string path = os::Join(packages.cache().dir(), name);
  // Held to the end, so two calls for the same file write one after the other. The second does not
  // look for the first one's file but replaces it.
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
    // Returning the write's result lets a failed write end the copy.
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
