#include "backend/pkg/affinity/failures.h"

#include <algorithm>

#include "base/net/tls.h"

namespace tovak::affinity {
namespace {

constexpr Duration kLogInterval = 60s;

constexpr int kMinRejections = 3;
constexpr Duration kMinRejectionSpan = 120s;
constexpr Duration kRefireInterval = 600s;

constexpr std::string_view kRejectionTexts[] = {
    "remote error: tls: bad certificate",
    "remote error: tls: expired certificate",
    "remote error: tls: unknown certificate authority",
    "remote error: tls: certificate required",
};

bool isLocalCertError(const Error& error) { return error.Is(net::kErrCertificate); }

}  // namespace

bool IsRemoteCertRejection(const Error& error) {
  return std::ranges::any_of(kRejectionTexts,
                             [&](std::string_view text) { return error.message().contains(text); });
}

bool IsCertificateError(const Error& error) {
  return isLocalCertError(error) || IsRemoteCertRejection(error);
}

std::optional<std::string> LogThrottle::ShouldLog(const std::string& text) {
  const Instant now = clock_.Monotonic();
  const auto last = last_.Lock();
  const bool repeat = last->logged && text == last->key;
  if (repeat && now - *last->logged < kLogInterval) {
    ++last->count;
    return std::nullopt;
  }
  const int suppressed = repeat ? last->count : 0;
  *last = {text, 0, now};
  return suppressed > 0 ? fmt::format(" (repeated {} times)", suppressed + 1) : "";
}

void CertRejectionWatcher::Observe(const Result<void>& outcome) {
  if (outcome) {
    rejections_.Lock()->count = 0;
  } else if (on_rejected_ && IsRemoteCertRejection(outcome.error()) && countRejection()) {
    tasks_.Go([this](const Context&) { on_rejected_(); });
  }
}

bool CertRejectionWatcher::countRejection() {
  const Instant now = clock_.Monotonic();
  const auto run = rejections_.Lock();
  if (++run->count == 1) run->first = now;
  if (run->count < kMinRejections || now - run->first < kMinRejectionSpan) return false;
  if (run->last_fired && now - *run->last_fired < kRefireInterval) return false;
  *run = {.last_fired = now};
  return true;
}

}  // namespace tovak::affinity
