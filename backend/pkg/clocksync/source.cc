#include "backend/pkg/clocksync/source.h"

#include "base/os/env.h"
#include "base/text/text.h"
#include "core/pkg/buildsettings/settings.h"

namespace tovak::clocksync {
namespace {

std::string clockHost(std::string_view domain) { return fmt::format("clock.{}", domain); }
std::string urlOf(std::string_view address) { return fmt::format("https://{}/", address); }

std::string clockNameFromSNI(std::string_view sni) {
  auto labels = text::Cut(sni, ".");
  return labels ? clockHost(labels->second) : "";
}

Result<Source> sourceOfMode(const setup::OutboundConnectivity& outbound,
                            const std::string& base_domain) {
  const std::string& mode = outbound.mode;
  const bool proxied = mode == setup::kOutboundCustomProxy;
  if (mode.empty() || mode == setup::kOutboundDirect || proxied) {
    if (base_domain.empty()) return Fail("clock source: base domain not configured");
    const std::string host = clockHost(base_domain);
    return Source{urlOf(host), host, proxied ? outbound.proxy_url : ""};
  }

  const std::string& gateway = outbound.qg_address;
  const std::string name = clockNameFromSNI(outbound.upstream_sni);
  if (mode == setup::kOutboundUpstreamQG) {
    if (name.empty() || gateway.empty()) {
      return Fail("clock source: upstream QG settings incomplete (sni={}, address={})",
                  text::Quote(outbound.upstream_sni), text::Quote(gateway));
    }
    return Source{urlOf(gateway), name};
  }
  if (mode == setup::kOutboundAirgapped) {
    if (gateway.empty()) return Source{.top_node = true};
    if (name.empty()) {
      return Fail("clock source: airgapped upstream SNI missing (sni={})",
                  text::Quote(outbound.upstream_sni));
    }
    return Source{urlOf(gateway), name, outbound.proxy_url};
  }
  return Fail("clock source: unknown outbound mode {}", text::Quote(mode));
}

}  // namespace

Result<Source> DeriveSource(const setup::OutboundConnectivity& outbound,
                            const std::string& base_domain, const Overrides& overrides) {
  Source source = TRY(sourceOfMode(outbound, base_domain));
  if (!overrides.address.empty()) source.dial_url = urlOf(overrides.address);
  if (!overrides.server_name.empty()) source.server_name = overrides.server_name;
  if (!source.dial_url.empty() && !source.server_name.empty()) source.top_node = false;
  return source;
}

Result<Source> ClockSource(db::Database& db) {
  auto outbound = TRY(setup::GetOutboundConnectivity(db), "clock source: outbound connectivity");
  return DeriveSource(outbound,
                      db.GetBaseDomain().value_or(std::string(buildsettings::kDefaultBaseDomain)),
                      {os::Getenv("LAUNCHER_CLOCK_ADDR"), os::Getenv("LAUNCHER_CLOCK_SNI")});
}

}  // namespace tovak::clocksync
