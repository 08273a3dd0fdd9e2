#include "backend/pkg/clocksync/client.h"

#include "backend/pkg/setup/outbound/proxy_url.h"
#include "base/http/client.h"
#include "base/text/text.h"

namespace tovak::clocksync {
namespace {

constexpr size_t kMaxAnswer = 64;
// The service cuts its time to the second, so the middle of that second is the best guess.
constexpr Duration kTruncationBias = 500ms;

// The URL holds a password, which the error of ParseProxyURL does not repeat.
http::ProxySelector proxyFunc(const std::string& url) {
  if (url.empty()) return nullptr;
  return [proxy = setup::ParseProxyURL(url)](const net::Url&) -> Result<std::optional<net::Url>> {
    return TRY(proxy);
  };
}

Result<Time> readClaimedTime(http::Response& response) {
  if (response.status / 100 == 3 && response.headers.Has("Location")) {
    return Fail("clock service must not redirect");
  }
  const std::string body = TRY(response.body.ReadUpTo(kMaxAnswer), "reading clock response");
  const std::string_view answer = text::TrimSpace(body);
  if (response.status != 200) {
    return Fail("clock service returned {} {}", response.status, text::Quote(answer));
  }
  return Time::Unix(
      TRY(text::ParseInt64(answer), "unparseable clock response {}", text::Quote(answer)));
}

}  // namespace

Result<Sample> Client::Measure(const Context& ctx) const {
  std::optional<Sample> best;
  std::optional<Error> last;
  for (int i = 0; i < options_.samples && !ctx.Done(); i++) {
    if (auto sample = fetchOnce(ctx); !sample) {
      last = sample.error();
    } else if (!best || sample->round_trip < best->round_trip) {
      best = *sample;
    }
  }
  if (best) return *best;
  return Fail(last ? *last : ctx.Check().error(), "clock measurement failed");
}

Result<Sample> Client::fetchOnce(const Context& ctx) const {
  auto verified = doTimedGet(ctx, nullptr);
  if (verified || options_.insecure || !verified.error().Is(net::kErrCertificateExpired)) {
    return verified;
  }
  net::Chain chain;
  Sample sample = TRY(doTimedGet(ctx, &chain));
  TRY(net::VerifyChain(chain, source_.server_name, sample.claimed_time, options_.roots_pem),
      "claimed-time certificate verification failed");
  sample.claimed_time_tls = true;
  return sample;
}

Result<Sample> Client::doTimedGet(const Context& ctx, net::Chain* capture) const {
  net::TlsOptions tls{.server_name = source_.server_name,
                      .roots_pem = options_.roots_pem,
                      .skip_verify = options_.insecure || capture != nullptr};
  if (capture != nullptr) {
    tls.check_peer = [capture](const net::Chain& chain) -> Result<void> {
      if (chain.empty()) return Fail("server presented no certificates");
      *capture = chain;
      return {};
    };
  }
  const http::Client client({.timeout = options_.timeout,
                             .handshake_timeout = options_.timeout,
                             .proxy = proxyFunc(source_.proxy_url),
                             .tls = std::move(tls),
                             .follow_redirects = false,
                             .reuse_connections = false});

  const Time sent = clock_.Now();
  const Instant start = clock_.Monotonic();
  auto response = TRY(client.Get(ctx, source_.dial_url));
  const Time claimed = TRY(readClaimedTime(response));
  const Duration round_trip = clock_.Since(start);
  return Sample{.offset = (claimed + kTruncationBias) - (sent + round_trip / 2),
                .round_trip = round_trip,
                .claimed_time = claimed};
}

}  // namespace tovak::clocksync
