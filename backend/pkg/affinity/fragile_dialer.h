#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "backend/pkg/affinity/failures.h"
#include "base/net/socket.h"
#include "core/pkg/token_bucket/bucket.h"

namespace tovak::affinity {

// Allows a burst of errors, and then one every few seconds. Safe for any thread.
class ErrorBucket {
 public:
  ErrorBucket(token_bucket::Params params, Clock& clock)
      : clock_(clock), bucket_(token_bucket::Bucket(params, now())) {}

  bool Take() { return bucket_.Lock()->Take(now(), 1).taken; }

 private:
  // Monotonic, so that a step of the wall clock neither fills the bucket nor starves it.
  Time now() const { return Time::Unix(0) + clock_.Monotonic().time_since_epoch(); }

  Clock& clock_;
  Guarded<token_bucket::Bucket> bucket_;
};

// Dials one edge address, ever more slowly while its connections fail, and gives the address up
// when too many do. Safe for any thread.
class FragileDialer {
 public:
  // What the dialers of one tunnel have in common, and which must outlive them.
  struct Shared {
    Clock& clock;
    LogThrottle& throttle;
    CertRejectionWatcher& cert_watcher;
    ErrorBucket* err_rate_limiter = nullptr;  // Without one the address is never given up.
  };

  FragileDialer(const Context& ctx, std::string address, Shared shared)
      : ctx_(ctx.WithCancel()), address_(std::move(address)), shared_(shared) {}

  // Done once the dialer has given up or was cancelled.
  const Context& context() const { return ctx_; }
  void Cancel() { ctx_.Cancel(); }
  const std::string& address() const { return address_; }

  // Keeps trying, so it fails only when context() is done.
  Result<net::Socket> DialDestinationContext();

  // Tells what became of a connection. Counts for nothing once context() is done.
  void Report(const Result<void>& outcome);

 private:
  // The measure by which there have been too many errors, if there have.
  std::optional<std::string_view> handleErrorBackoffBreak();

  const CancelContext ctx_;
  const std::string address_;
  const Shared shared_;
  util::BackoffErr backoff_{kRetryBackoff};
  std::atomic<bool> slow_retry_ = false;
  Guarded<std::optional<Instant>> errors_stopwatch_;  // When the current run of errors began.
};

}  // namespace tovak::affinity
