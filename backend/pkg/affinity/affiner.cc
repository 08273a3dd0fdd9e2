#include "backend/pkg/affinity/affiner.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/http/client.h"
#include "base/net/address.h"
#include "base/text/text.h"
#include "core/pkg/buildsettings/settings.h"

namespace tovak::affinity {
namespace {

constexpr std::string_view kLabel = "affinity.";
constexpr Duration kLookupTimeout = 5s;
constexpr size_t kMaxAnswerSize = 64 << 10;

std::string serverName(const std::string& sni) {
  const auto split = net::SplitHostPort(sni);
  return Addr(split && !split->host.empty() ? split->host : sni);
}

}  // namespace

std::string Addr(std::string_view name) {
  if (net::Ip::Parse(name)) return buildsettings::kDefaultAffinityHost;
  const auto halves = text::Cut(name, ".");
  return fmt::format("{}{}", kLabel, halves ? halves->second : name);
}

Result<std::string> Establish(const Context& ctx, const std::string& address,
                              const std::string& sni, net::TlsOptions tls) {
  tls.server_name = serverName(sni);
  const http::Client client(
      {.timeout = kLookupTimeout, .tls = std::move(tls), .reuse_connections = false});
  auto response = TRY(client.Get(ctx, "https://" + address));
  if (response.status != 200) return Fail("bad response. status code: {}", response.status);
  const std::string body = TRY(response.body.ReadAll(kMaxAnswerSize));
  return json::ReadFirst<std::string>(body);
}

Result<std::string> Affiner::GetAddress(const Context& ctx) {
  while (!ctx.Done()) {
    auto address = Establish(ctx, address_, address_sni_, tls_config_);
    if (address) {
      backoff_.Error({});
      launcherlog::Info("[Tunnel Affinity] established a new affinity: {}", text::Quote(*address));
      return address;
    }
    if (ctx.Done()) break;
    const Error& error = address.error();
    backoff_.Error(Fail(error));
    const Duration delay =
        IsCertificateError(error) ? kCertificateRetryDelay : backoff_.Sleep().wait;
    if (const auto repeats = throttle_.ShouldLog(error.message())) {
      launcherlog::Warn("[Tunnel Affinity] {}, retrying in {:.2f}s{}", error, Seconds(delay),
                        *repeats);
    }
    ctx.Sleep(delay, clock_);
  }
  return Fail(ctx.Check().error());
}

}  // namespace tovak::affinity
