// Installs the main component from a cached package:
//
//   <root>/software/<package>-<version>-<short hash>/   the package's payload
//   <root>/data/<package>-<version>-<short hash>/       certificates, and what the schema declares
//   <root>/software/<package>, <root>/data/<package>    links to the active version
//
// A failed run leaves behind what it wrote, but the links move only once the version is whole. It
// can be run again. The caller lets only one run at a time.

#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "backend/pkg/db/db.h"
#include "backend/pkg/setup/bindings/launcher_state.h"
#include "backend/pkg/setup/schema/schema.h"
#include "backend/pkg/setup/wizard/progress.h"
#include "base/sync/context.h"

namespace tovak::setup {

struct InstallOptions {
  ComponentSchema schema;
  Values config;  // The operator's answers, with defaults and plan values already added.
  ComponentState component_choice;
  WizardProgress wizard_state;
  std::string cache_dir;
  std::string target_root;
};

// What an installation needs of the running appliance.
struct InstallHost {
  db::Database& db;
  Clock& clock;
  LauncherState state;
  std::function<Result<void>()> set_ready;  // Called last, once everything is recorded.
};

// Is told each step as it begins, in words for the operator. May be empty.
using ProgressFunc = std::function<void(std::string_view)>;

// With LAUNCHER_RECONFIGURE_ONLY=true it only rewrites the active version's configuration.
Result<void> PerformInstallWithProgress(const Context& ctx, const InstallHost& host,
                                        const InstallOptions& options,
                                        const ProgressFunc& progress);

}  // namespace tovak::setup
