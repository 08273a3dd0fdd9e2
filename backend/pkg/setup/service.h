// The one object through which korvend runs the product wizard and installs the chosen component.
//
// It only owns and connects. The work lies in the sub-folders, each a library that can be used
// without it, and whatever needs no more than the store is a free function there:
//
//   schema/    a package's schema.yaml       wizard/    the wizard's saved progress
//   bindings/  expressions and defaults      outbound/  the way to the cloud
//   config/    the component's configuration packages/  package service, cache, schema sources
//   install/   the installation              cluster/   join plans

#pragma once

#include <optional>
#include <string>

#include "backend/pkg/db/db.h"
#include "backend/pkg/paths/paths.h"
#include "backend/pkg/setup/bindings/runtime_value.h"
#include "backend/pkg/setup/daemon_interface.h"
#include "backend/pkg/setup/install/install.h"
#include "backend/pkg/setup/packages/package_service.h"
#include "backend/pkg/setup/packages/schema_source.h"
#include "base/http/router.h"

namespace tovak::setup {

struct ServiceOptions {
  std::string root = paths::Root();
  std::string cache_dir = paths::CacheDir();
  Clock& clock = SystemClock();
  std::optional<http::ClientOptions> transport;  // In place of NewOutboundTransport.
};

// Runs no task of its own; any thread may call any method.
class Service {
 public:
  // Both must outlive it. Seeds the tenant domain from the environment.
  Service(db::Database& db, DaemonInterface& daemon, ServiceOptions options = {});
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The service must outlive the router's use.
  void RegisterHandlers(http::Router& router);

  db::Database& db() const { return db_; }
  DaemonInterface& daemon() const { return daemon_; }
  Clock& clock() const { return options_.clock; }
  const std::string& root() const { return options_.root; }
  PackageCache& cache() { return cache_; }
  const PackageService& packages() const { return packages_; }
  const SchemaResolver& schemas() const { return schemas_; }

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
  const PackageService packages_;
  const SchemaResolver schemas_;
};

}  // namespace tovak::setup
