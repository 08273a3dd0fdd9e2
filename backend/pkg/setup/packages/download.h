// Brings a package into the cache, in constant memory.

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "backend/pkg/setup/packages/package_service.h"
#include "base/sync/signal.h"
#include "base/sync/task_group.h"

namespace tovak::setup {

struct DownloadProgress {
  int64_t bytes_downloaded = 0;
  int64_t total_bytes = 0;
  double percentage = 0;
  double speed_bps = 0;
  bool complete = false;
  std::string file_path;
  std::string error;
  std::string docker_digest;
  std::string version;
  std::string sha256;

  static constexpr auto kFields =
      json::Fields(json::Field("bytes_downloaded", &DownloadProgress::bytes_downloaded),
                   json::Field("total_bytes", &DownloadProgress::total_bytes),
                   json::Field("percentage", &DownloadProgress::percentage),
                   json::Field("speed_bps", &DownloadProgress::speed_bps),
                   json::Field("complete", &DownloadProgress::complete),
                   json::Field("file_path", &DownloadProgress::file_path).OmitEmpty(),
                   json::Field("error", &DownloadProgress::error).OmitEmpty(),
                   json::Field("docker_digest", &DownloadProgress::docker_digest).OmitEmpty(),
                   json::Field("version", &DownloadProgress::version).OmitEmpty(),
                   json::Field("sha256", &DownloadProgress::sha256).OmitEmpty());
};

struct DownloadResult {
  bool success = false;
  std::string component;
  std::string version;
  std::string architecture;
  std::string local_path;
  std::string sha256;
  int64_t size = 0;
  std::string message;
  std::string docker_digest;
};

// Runs on the thread of the request that asked for the package. One that falls behind is given
// only the latest progress, never misses the last record, and holds no other request's transfer
// back.
using DownloadListener = std::function<void(const DownloadProgress&)>;

// Fetches each package once, however many requests want it at the same moment. The transfer runs
// on a task of its own, so that it goes on while any of them waits: it is cancelled, and its
// partial file removed, only once none does, or at Stop. Any thread may call any method.
class Downloads {
 public:
  // Both must outlive it.
  explicit Downloads(const PackageService& packages, Clock& clock = SystemClock());
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;
  ~Downloads() { Stop(); }

  // Cancels every transfer and waits for them; those asked for later are cancelled at once.
  void Stop();

  // Reports at most ten times a second, and ends with exactly one record that is complete or has an
  // error. A file reaches its name only once its digest is right, and a failure leaves none behind.
  // A request that ends stops waiting and is told "Download cancelled"; the transfer it waited for
  // ends with it only if it was the last to wait.
  DownloadResult DownloadPackageWithProgress(const Context& ctx, const std::string& component,
                                             const std::string& arch, const std::string& version,
                                             const DownloadListener& report);

 private:
  struct Fetch;
  class Waiter;
  class Transfer;
  using Key = std::pair<std::string, std::string>;  // The file's path and the whole digest.

  // The transfer of that file, started now unless one is under way, with one more waiter.
  Result<std::shared_ptr<Fetch>> join(const Key& key, const PackageMetadataRequest& wanted,
                                      const PackageMetadataResponse& metadata);
  // True for the last waiter of a transfer still at work, which is then cancelled.
  bool leave(const std::shared_ptr<Fetch>& fetch);
  void run(const Context& ctx, const std::shared_ptr<Fetch>& fetch);
  void publish(Fetch& fetch, const DownloadProgress& progress);

  const PackageService& packages_;
  Clock& clock_;
  std::mutex mutex_;  // Over fetches_ and what each Fetch shares with its waiters.
  std::map<Key, std::shared_ptr<Fetch>> fetches_;  // Those still at work, and waited for.
  bool stopped_ = false;
  TaskGroup tasks_;
};

// Saves the latest release without checking its digest. Never install what it fetched.
Result<DownloadResult> DownloadPackage(const Context& ctx, const PackageService& packages,
                                       const std::string& component, const std::string& arch);

}  // namespace tovak::setup
