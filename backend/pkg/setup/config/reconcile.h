// Keeps a component's configuration in step with the schema of the version about to run. Both
// operations read, change and write the file whole: no other writer may be active.

#pragma once

#include <string>

#include "backend/pkg/db/db.h"
#include "backend/pkg/setup/bindings/launcher_state.h"
#include "backend/pkg/setup/schema/schema.h"

namespace tovak::setup {

// Carries the configuration over to the version in `next`, which already holds a copy of the old
// file. Defaults that the operator never touched follow the new schema, and new parameters get
// theirs. Every problem is only logged, so that it never stops an upgrade.
void ReconcileConfigForUpgrade(db::Database& db, const LauncherState& state, Time now,
                               const std::string& component, const std::string& previous_software,
                               const ComponentDirs& next);

// Adds the constants, special values and member name that the file lacks, and says whether there
// were any. Leaves the installed configuration record alone.
Result<bool> ReconcileMissingConstants(db::Database& db, const LauncherState& state,
                                       const std::string& component, const ComponentDirs& dirs);

}  // namespace tovak::setup
