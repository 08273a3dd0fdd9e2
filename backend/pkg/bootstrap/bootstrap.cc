#include "backend/pkg/bootstrap/bootstrap.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/outbound/connectivity.h"
#include "base/os/env.h"
#include "base/os/file.h"
#include "core/pkg/buildsettings/settings.h"

namespace tovak::bootstrap {
namespace {

Result<setup::OutboundConnectivity> buildConnectivity(const UpstreamConfig& config,
                                                      const std::string& base_domain) {
  if (config.mode == setup::kOutboundUpstreamQG) {
    auto record = setup::BuildOutboundConnectivityUpstreamQG(config.qg_tenant, config.qg_address);
    TRY(setup::ApplyConnectivityOverrides(record, /*upstream=*/"", config.upstream_sni),
        "invalid QG SNI override");
    return record;
  }
  auto record = config.mode == setup::kOutboundCustomProxy
                    ? setup::BuildOutboundConnectivityCustomProxy(config.proxy_url, base_domain)
                    : setup::BuildOutboundConnectivityDirect(base_domain);
  TRY(setup::ApplyConnectivityOverrides(record, config.upstream, config.upstream_sni),
      "invalid upstream override");
  return record;
}

Result<void> apply(db::Database& db, const Config& config) {
  if (!config.base_domain.empty()) {
    TRY(db.SetBaseDomain(config.base_domain), "failed to set base domain");
    launcherlog::Info("[Bootstrap] Set base domain: {}", config.base_domain);
  }
  if (config.upstream.mode.empty()) return {};

  auto base_domain = db.GetBaseDomain().value_or(std::string(buildsettings::kDefaultBaseDomain));
  auto record = TRY(buildConnectivity(config.upstream, base_domain));
  record.verified = true;
  TRY(setup::SaveOutboundConnectivity(db, record), "failed to save outbound connectivity");
  launcherlog::Info("[Bootstrap] Outbound connectivity configured: mode={}", record.mode);
  return {};
}

}  // namespace

Result<void> Config::Validate() const {
  const std::string& mode = upstream.mode;
  if (mode == setup::kOutboundUpstreamQG) {
    if (upstream.qg_address.empty()) return Fail("qg_address is required for upstream_qg mode");
  } else if (mode == setup::kOutboundCustomProxy) {
    if (upstream.proxy_url.empty()) return Fail("proxy_url is required for custom_proxy mode");
  } else if (!mode.empty() && mode != setup::kOutboundDirect) {
    return Fail("invalid upstream mode: {} (must be 'direct', 'custom_proxy', or 'upstream_qg')",
                mode);
  }
  return {};
}

std::string ConfigPath() {
  return os::Getenv("LAUNCHER_BOOTSTRAP_CONFIG", "/config/bootstrap.json");
}

Result<std::optional<Config>> LoadConfig(const std::string& path) {
  auto text = os::ReadFile(path);
  if (os::IsNotExist(text)) return std::nullopt;
  if (!text) return Fail(text.error(), "failed to read bootstrap config");
  auto config = TRY(json::Read<Config>(*text), "failed to parse bootstrap config");
  TRY(config.Validate(), "invalid bootstrap config");
  launcherlog::Debug("[Bootstrap] Loaded configuration from {}", path);
  return config;
}

Result<void> MarkAsProcessed(const std::string& path) {
  const std::string processed = path + ".processed";
  TRY(os::Rename(path, processed), "failed to mark bootstrap config as processed");
  launcherlog::Debug("[Bootstrap] Marked config as processed: {} -> {}", path, processed);
  return {};
}

Result<void> ProcessBootstrapConfig(db::Database& db, state::State state, const std::string& path) {
  if (state != state::State::kUnscoped) {
    launcherlog::Info("[Bootstrap] Skipping - launcher is already configured (state: {})", state);
    return {};
  }
  auto config = TRY(LoadConfig(path));
  if (!config) return {};

  launcherlog::Info("[Bootstrap] Processing bootstrap config from {}", path);
  TRY(apply(db, *config));
  if (auto marked = MarkAsProcessed(path); !marked) {
    launcherlog::Warn("[Bootstrap] Failed to mark config as processed: {}", marked.error());
  }
  launcherlog::Info("[Bootstrap] Headless setup completed successfully");
  return {};
}

}  // namespace tovak::bootstrap
