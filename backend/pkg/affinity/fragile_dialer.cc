#include "backend/pkg/affinity/fragile_dialer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "core/pkg/cmd/timeouts/timeouts.h"

namespace tovak::affinity {
namespace {

// Without it, a write to a path that has silently died is retried for a quarter of an hour.
constexpr Duration kUserTimeout = 45s;

Result<void> setTCPUserTimeout(const net::Socket& socket, Duration timeout) {
  const int milliseconds = static_cast<int>(timeout / 1ms);
  if (setsockopt(socket.fd(), IPPROTO_TCP, TCP_USER_TIMEOUT, &milliseconds, sizeof milliseconds)) {
    return FailErrno("setsockopt");
  }
  return {};
}

Duration errorTimeLimit() {
  const Duration dial_timeout = timeouts::Get().tcp.dial_timeout;
  return dial_timeout > 0s ? 4 * dial_timeout : 60s;
}

}  // namespace

Result<net::Socket> FragileDialer::DialDestinationContext() {
  const auto& tcp = timeouts::Get().tcp;
  while (true) {
    if (const auto advice = backoff_.Sleep(); !advice.last) {
      ctx_.Sleep(slow_retry_ ? kCertificateRetryDelay : advice.wait, shared_.clock);
    }
    TRY(ctx_.Check());
    auto socket =
        net::DialTcp(ctx_, address_, {.timeout = tcp.dial_timeout, .keep_alive = tcp.keep_alive});
    if (socket) {
      if (const auto set = setTCPUserTimeout(*socket, kUserTimeout); !set) {
        launcherlog::Debug("[Tunnel Upstream] failed to set TCP_USER_TIMEOUT on {}: {}", address_,
                           set.error());
      }
      return socket;
    }
    Report(Fail(socket.error()));
  }
}

void FragileDialer::Report(const Result<void>& outcome) {
  if (ctx_.Done()) return;
  slow_retry_ = !outcome && IsCertificateError(outcome.error());
  backoff_.Error(outcome);
  shared_.cert_watcher.Observe(outcome);
  if (outcome) {
    errors_stopwatch_.Set(std::nullopt);
    return;
  }
  if (const auto repeats = shared_.throttle.ShouldLog(outcome.error().message())) {
    launcherlog::Warn("[Tunnel Upstream {}] {}{}", address_, outcome.error(), *repeats);
  }
  if (const auto measure = handleErrorBackoffBreak()) {
    launcherlog::Info(
        "[Tunnel Upstream {}] dropping current affinity because of too many errors ({})", address_,
        *measure);
    Cancel();
  }
}

std::optional<std::string_view> FragileDialer::handleErrorBackoffBreak() {
  if (shared_.err_rate_limiter == nullptr) return std::nullopt;
  if (!shared_.err_rate_limiter->Take()) return "rate";
  const Instant now = shared_.clock.Monotonic();
  const auto start = errors_stopwatch_.Lock();
  if (!*start) *start = now;
  if (now - **start > errorTimeLimit()) return "time";
  return std::nullopt;
}

}  // namespace tovak::affinity
