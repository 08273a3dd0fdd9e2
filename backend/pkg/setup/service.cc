#include "backend/pkg/setup/service.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/airgap/seed_sync.h"
#include "backend/pkg/setup/config/evaluation.h"
#include "backend/pkg/setup/config/rebuild.h"
#include "backend/pkg/setup/config/reconcile.h"
#include "backend/pkg/setup/outbound/client.h"
#include "backend/pkg/setup/outbound/tenant.h"
#include "backend/pkg/setup/wizard/store.h"

namespace tovak::setup {

Service::Service(db::Database& db, DaemonInterface& daemon, ServiceOptions options)
    : db_(db),
      daemon_(daemon),
      options_(std::move(options)),
      cache_(options_.cache_dir),
      airgap_(db, cache_, options_.seed_dir, options_.transport.value_or(http::ClientOptions())),
      packages_({.db = db,
                 .cache = cache_,
                 .client = OutboundHTTPClient(30min),
                 .base_domain = [&daemon] { return daemon.GetBaseDomain(); },
                 .authorization = [&daemon] { return daemon.PackageServiceAuthorization(); },
                 .airgap = &airgap_}),
      downloads_(packages_, clock()),
      schemas_(db, cache_),
      enroller_(options_.cert_dir, std::optional<http::Client>(options_.transport), clock()),
      tenant_finder_(db, options_.transport.value_or(NewOutboundTransport(db)), clock()),
      registration_(db, daemon.IsAppliance(), clock()) {
  registration_.SetHTTPClient(OutboundHTTPClient(30s));
  if (auto seeded = SeedTenantDomain(db); !seeded) {
    launcherlog::Warn("Failed to store the tenant domain: {}", seeded.error());
  }
}

void Service::Stop() {
  lifetime_.Cancel();
  downloads_.Stop();
  tasks_.Stop();
  registration_.Stop();
}

bool Service::Go(std::function<void(const Context&)> task) {
  return tasks_.Go([this, task = std::move(task)](const Context&) { task(lifetime_); }).has_value();
}

Verdict Service::TestConnectivityPublic(const Context& ctx, const TestRoute& route,
                                        const std::string& services_domain) const {
  return testConnectivity(ctx, route, services_domain,
                          options_.transport.value_or(http::ClientOptions()));
}

Verdict Service::TestAirgappedRoute(const Context& ctx, const AirgapRoute& route) {
  return airgap_.TestAirgappedRoute(ctx, route);
}

void Service::StartSeedSync(const Context& ctx) { SeedSync(db_, airgap_).Run(ctx, clock()); }

Result<bool> Service::TryAutoRegister(const Context& ctx) {
  return tenant_finder_.TryAutoRegister(ctx, registration_);
}

http::Client Service::OutboundHTTPClient(Duration timeout) const {
  http::ClientOptions transport = options_.transport.value_or(NewOutboundTransport(db_));
  transport.timeout = timeout;
  return http::Client(std::move(transport));
}

LauncherState Service::BuildLauncherState() const {
  return setup::BuildLauncherState(db_, daemon_.GetBaseDomain());
}

BindingEvaluator Service::NewDefaultEvaluator() const {
  return BindingEvaluator(BuildLauncherState());
}

Resolved Service::ResolveRuntimeParameterValue(const Parameter& parameter, const std::string& mode,
                                               const json::Value& stored) const {
  return resolveRuntimeParameterValue(parameter, mode, stored, NewDefaultEvaluator());
}

Result<Values> Service::getInheritedClusterSettings(const Context& ctx,
                                                    const std::string& component) const {
  return setup::getInheritedClusterSettings(db_, component, [&] {
    return schemas_.GetWizardComponentSchema(ctx, component, kDefaultArch);
  });
}

Result<void> Service::PerformInstallWithProgress(const Context& ctx, const InstallOptions& options,
                                                 const ProgressFunc& progress) {
  const InstallHost host{
      .db = db_, .clock = clock(), .state = BuildLauncherState(), .set_ready = [this] {
        return daemon_.SetState(state::State::kReady);
      }};
  return setup::PerformInstallWithProgress(ctx, host, options, progress);
}

Result<void> Service::PerformInstall(const Context& ctx, const InstallOptions& options) {
  return PerformInstallWithProgress(ctx, options, nullptr);
}

Result<Values> Service::RebuildConfigFile(const std::string& component,
                                          const ComponentSchema& schema, const std::string& mode,
                                          Values stored, const ComponentDirs& dirs) {
  const ConfigTarget target{.component = component,
                            .schema = schema,
                            .mode = mode,
                            .dirs = dirs,
                            .state = BuildLauncherState(),
                            .plan = GetProvisioningForComponent(Context(), db_, component)};
  const std::lock_guard turn(config_turn_);
  return setup::RebuildConfigFile(target, std::move(stored));
}

void Service::ReconcileConfigForUpgrade(const std::string& component,
                                        const std::string& previous_software,
                                        const ComponentDirs& next) {
  const LauncherState state = BuildLauncherState();
  const std::lock_guard turn(config_turn_);
  setup::ReconcileConfigForUpgrade(db_, state, clock().Now(), component, previous_software, next);
}

Result<bool> Service::ReconcileMissingConstants(const std::string& component,
                                                const ComponentDirs& dirs) {
  const LauncherState state = BuildLauncherState();
  const std::lock_guard turn(config_turn_);
  return setup::ReconcileMissingConstants(db_, state, component, dirs);
}

}  // namespace tovak::setup
