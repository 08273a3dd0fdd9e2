// The one object through which korvend runs the product wizard and installs the chosen component.
//
// It only owns and connects. The work lies in the sub-folders, each a library that can be used
// without it, and whatever needs no more than the store is a free function there:
//
//   schema/        a package's schema.yaml        wizard/     the wizard's saved progress
//   bindings/      expressions and defaults       outbound/   the way to the cloud
//   config/        the component's configuration  probe/      connectivity tests
//   install/       the installation               airgap/     the local update service, seeds
//   cluster/       join plans                     packages/   package service, cache, schemas
//   certificates/  enrolment and validation       readiness/  what can be installed here
//   summary/       the review before the launch   remote/     finding the tenant

#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "backend/pkg/db/db.h"
#include "backend/pkg/paths/paths.h"
#include "backend/pkg/registration/service.h"
#include "backend/pkg/setup/airgap/airgap.h"
#include "backend/pkg/setup/bindings/runtime_value.h"
#include "backend/pkg/setup/certificates/certificates.h"
#include "backend/pkg/setup/daemon_interface.h"
#include "backend/pkg/setup/install/install.h"
#include "backend/pkg/setup/packages/download.h"
#include "backend/pkg/setup/packages/package_service.h"
#include "backend/pkg/setup/packages/schema_source.h"
#include "backend/pkg/setup/progress_streams.h"
#include "backend/pkg/setup/remote/tenant_finder.h"
#include "base/http/router.h"
#include "base/sync/task_group.h"

namespace tovak::setup {

struct ServiceOptions {
  std::string root = paths::Root();
  std::string cache_dir = paths::CacheDir();
  std::string cert_dir = paths::CertDir();
  std::string seed_dir = paths::SeedDir();
  Clock& clock = SystemClock();
  std::optional<http::ClientOptions> transport;  // For tests: what every client is built upon.
};

// Any thread may call any method.
class Service {
 public:
  // Both must outlive it. Seeds the tenant domain from the environment, and asks IsAppliance.
  Service(db::Database& db, DaemonInterface& daemon, ServiceOptions options = {});
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  ~Service() { Stop(); }

  // Ends the certificate renewal and whatever outlives its request: launches, enrolments, tunnel
  // starts, package transfers. These call the daemon, which therefore stops the service before it
  // takes itself apart.
  void Stop();

  // The service must outlive the router's use.
  void RegisterHandlers(http::Router& router);

  db::Database& db() const { return db_; }
  DaemonInterface& daemon() const { return daemon_; }
  Clock& clock() const { return options_.clock; }
  const std::string& root() const { return options_.root; }
  PackageCache& cache() { return cache_; }
  const PackageService& packages() const { return packages_; }
  Downloads& downloads() { return downloads_; }
  const SchemaResolver& schemas() const { return schemas_; }
  Airgap& airgap() { return airgap_; }
  Enroller& enroller() { return enroller_; }
  TenantFinder& tenant_finder() { return tenant_finder_; }
  registration::Service& GetRegistrationService() { return registration_; }
  // The progress streams that each browser holds now.
  const BrowserStreams& progress_streams() const { return progress_streams_; }
  // Held for the whole of a launch.
  std::mutex& launch_turn() { return launch_turn_; }

  // Runs `task` on a thread of its own, under a context that only Stop ends. False after Stop.
  bool Go(std::function<void(const Context&)> task);

  // See probe/probe.h, which also has ValidateAirgapRoute, and airgap/airgap.h.
  Verdict TestConnectivityPublic(const Context& ctx, const TestRoute& route,
                                 const std::string& services_domain) const;
  Verdict TestAirgappedRoute(const Context& ctx, const AirgapRoute& route);
  // The body of a long task; see airgap/seed_sync.h.
  void StartSeedSync(const Context& ctx);
  // See remote/tenant_finder.h.
  Result<bool> TryAutoRegister(const Context& ctx);

  // Each has a pool of connections of its own.
  http::Client OutboundHTTPClient(Duration timeout) const;

  // These see the stored records as they are now, and no join plan.
  LauncherState BuildLauncherState() const;
  BindingEvaluator NewDefaultEvaluator() const;
  Resolved ResolveRuntimeParameterValue(const Parameter& parameter, const std::string& mode,
                                        const json::Value& stored) const;

  // See config/evaluation.h.
  Result<Values> getInheritedClusterSettings(const Context& ctx,
                                             const std::string& component) const;
  // See install/install.h. Success leaves the appliance Ready.
  Result<void> PerformInstallWithProgress(const Context& ctx, const InstallOptions& options,
                                          const ProgressFunc& progress);
  Result<void> PerformInstall(const Context& ctx, const InstallOptions& options);
  // See config/rebuild.h.
  Result<Values> RebuildConfigFile(const std::string& component, const ComponentSchema& schema,
                                   const std::string& mode, Values stored,
                                   const ComponentDirs& dirs);
  // See config/reconcile.h.
  void ReconcileConfigForUpgrade(const std::string& component, const std::string& previous_software,
                                 const ComponentDirs& next);
  Result<bool> ReconcileMissingConstants(const std::string& component, const ComponentDirs& dirs);

 private:
  db::Database& db_;
  DaemonInterface& daemon_;
  const ServiceOptions options_;
  PackageCache cache_;
  Airgap airgap_;
  const PackageService packages_;
  Downloads downloads_;
  const SchemaResolver schemas_;
  Enroller enroller_;
  TenantFinder tenant_finder_;
  registration::Service registration_;
  std::mutex launch_turn_;
  std::mutex config_turn_;  // Held while an installed configuration file is rewritten.
  BrowserStreams progress_streams_{kProgressStreamsPerBrowser};
  const CancelContext lifetime_;
  TaskGroup tasks_;
};

}  // namespace tovak::setup
