// Telling failures apart, and bearing with those that repeat.

#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/sync/guarded.h"
#include "base/sync/task_group.h"
#include "core/pkg/cmd/util/backoff.h"

namespace tovak::affinity {

inline constexpr util::BackoffErr::Options kRetryBackoff{100ms, 2s, 100ms};
// Trying again soon does not mend a certificate.
inline constexpr Duration kCertificateRetryDelay = 30s;

// The edge refused our certificate.
bool IsRemoteCertRejection(const Error& error);
// That, or we refused the edge's.
bool IsCertificateError(const Error& error);

// Lets a text that keeps coming through once a minute. Safe for any thread.
class LogThrottle {
 public:
  explicit LogThrottle(Clock& clock) : clock_(clock) {}

  // None to stay silent. Otherwise what to append: " (repeated 12 times)", or nothing.
  std::optional<std::string> ShouldLog(const std::string& text);

 private:
  struct Last {
    std::string key;
    int count = 0;  // Of the repeats suppressed since.
    std::optional<Instant> logged;
  };

  Clock& clock_;
  Guarded<Last> last_;
};

// Calls back, on a thread of its own, when the edge has rejected our certificate for minutes
// without a success in between. Safe for any thread.
class CertRejectionWatcher {
 public:
  // The callback may be empty.
  CertRejectionWatcher(std::function<void()> on_rejected, Clock& clock)
      : on_rejected_(std::move(on_rejected)), clock_(clock) {}

  void Observe(const Result<void>& outcome);

 private:
  struct Rejections {
    Instant first;
    int count = 0;
    std::optional<Instant> last_fired;
  };
  // Whether this one is the last straw.
  bool countRejection();

  const std::function<void()> on_rejected_;
  Clock& clock_;
  Guarded<Rejections> rejections_;
  TaskGroup tasks_;
};

}  // namespace tovak::affinity
