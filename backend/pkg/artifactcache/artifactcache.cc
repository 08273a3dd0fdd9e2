#include "backend/pkg/artifactcache/artifactcache.h"

#include <atomic>
#include <optional>
#include <vector>

#include "base/crypto/hash.h"
#include "base/os/file.h"
#include "base/sync/task_group.h"
#include "base/sync/timer.h"
#include "base/text/text.h"

namespace tovak::artifactcache {
namespace {

constexpr Duration kStallLimit = 120s;
constexpr Duration kStallCheckInterval = 5s;
constexpr size_t kBufferSize = 128 << 10;

std::string partialPath(const std::string& destination) { return destination + ".tmp"; }

// Cancels its context when it has not been fed for too long.
class Watchdog {
 public:
  Watchdog(const Context& parent, Clock& clock) : clock_(clock), ctx_(parent.WithCancel()) {
    tasks_.Go(ctx_, [this](const Context& ctx) {
      for (Ticker tick(clock_, kStallCheckInterval); tick.Wait(ctx);) {
        if (clock_.Since(last_fed_) <= kStallLimit) continue;
        stalled_ = true;
        ctx_.Cancel();
      }
    });
  }

  const Context& ctx() const { return ctx_; }
  void Feed() { last_fed_ = clock_.Monotonic(); }

  // Names the stall in place of the cancellation that it caused.
  template <typename T>
  Result<T> Explain(Result<T> result) const {
    if (!result && stalled_) return Fail("transfer stalled: no data received for {}", kStallLimit);
    return result;
  }

 private:
  Clock& clock_;
  CancelContext ctx_;
  std::atomic<Instant> last_fed_ = clock_.Monotonic();
  std::atomic<bool> stalled_ = false;
  TaskGroup tasks_;
};

struct ContentRange {
  int64_t start;
  int64_t total;  // 0 when unknown.
};

std::optional<ContentRange> parseContentRange(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  auto range = text::Cut(text::TrimPrefix(value, "bytes "), "-");
  auto start = range ? text::ToInt<int64_t>(range->first) : std::nullopt;
  if (!start) return std::nullopt;
  auto size = text::Cut(range->second, "/");
  return ContentRange{*start, size ? text::ToInt<int64_t>(size->second).value_or(0) : 0};
}

// The partial file, open where the response's body belongs.
struct Partial {
  os::File file;
  int64_t done;
  int64_t total;
};

Result<Partial> openPartial(const std::string& path, int64_t offset,
                            const http::Response& response) {
  if (response.status == 200) {
    return Partial{TRY(os::File::Create(path), "failed to create temp file"), 0,
                   static_cast<int64_t>(response.body.size().value_or(0))};
  }
  if (offset > 0 && response.status == 206) {
    std::string header = response.headers.Get("Content-Range");
    auto range = parseContentRange(header);
    if (!range || range->start != offset) {
      (void)os::Remove(path);
      return Fail(
          "server answered 206 with unexpected Content-Range {} for offset {}; partial discarded",
          text::Quote(header), offset);
    }
    // Never created here: without its head the file would pass for complete.
    return Partial{
        TRY(os::File::Open(path, O_WRONLY | O_APPEND), "failed to open partial file for resume"),
        offset, range->total};
  }
  if (offset > 0 && response.status == 416) {
    (void)os::Remove(path);
    return Fail("server rejected resume at offset {} (416); partial discarded", offset);
  }
  return Fail("download returned status {}", response.status);
}

Result<void> copyBody(http::Body& body, Partial& partial, const Progress& progress,
                      Watchdog& watchdog) {
  if (progress) progress(partial.done, partial.total);
  std::vector<char> buffer(kBufferSize);
  while (size_t size = TRY(watchdog.Explain(body.Read(buffer)))) {
    watchdog.Feed();
    TRY(partial.file.Write({buffer.data(), size}));
    partial.done += static_cast<int64_t>(size);
    if (progress) progress(partial.done, partial.total);
  }
  // A server may answer a range request, in good order, with less than was asked for.
  if (partial.done < partial.total) return Fail(net::kErrUnexpectedEof);
  return {};
}

}  // namespace

Result<void> DownloadWithOptions(const Context& ctx, const http::Client* client,
                                 const std::string& url, const std::string& destination,
                                 const Progress& progress, Clock& clock) {
  TRY(os::MkdirAll(os::Dir(destination)), "failed to create cache dir");
  TRY(net::Url::Parse(url), "failed to create request");
  http::ClientRequest request{.url = url};
  int64_t offset = PartialSize(destination);
  if (offset > 0) request.headers.Set("Range", fmt::format("bytes={}-", offset));

  // Already watching, because a server can just as well stall before its first line.
  Watchdog watchdog(ctx, clock);
  http::Client sender = client ? *client : http::Client({.proxy = http::ProxyFromEnvironment});
  auto response =
      TRY(watchdog.Explain(sender.Do(watchdog.ctx(), std::move(request))), "download failed");
  watchdog.Feed();

  Partial partial = TRY(openPartial(partialPath(destination), offset, response));
  TRY(copyBody(response.body, partial, progress, watchdog), "failed to write file");
  TRY(partial.file.Close(), "failed to close file");
  TRY(os::Rename(partialPath(destination), destination), "failed to rename");
  return {};
}

Result<void> Download(const Context& ctx, const http::Client* client, const std::string& url,
                      const std::string& destination) {
  return DownloadWithOptions(ctx, client, url, destination, nullptr);
}

int64_t PartialSize(const std::string& destination) {
  auto info = os::Stat(partialPath(destination));
  return info ? info->size : 0;
}

Result<std::string> SHA256(const Context& ctx, const std::string& path) {
  return crypto::Sha256File(ctx, path);
}

Result<void> VerifySHA256(const Context& ctx, const std::string& path, std::string_view expected) {
  if (expected.empty()) return Fail("missing expected sha256");
  std::string actual = TRY(SHA256(ctx, path), "compute hash");
  if (actual != expected) return Fail("expected {}, got {}", expected, actual);
  return {};
}

}  // namespace tovak::artifactcache
