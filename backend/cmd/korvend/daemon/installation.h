// The installed main component: where it lies, how it is run, and its configuration file.

#pragma once

#include <string>

#include "backend/pkg/setup/service.h"
#include "backend/pkg/supervisor/config.h"

namespace tovak::daemon {

// The stable links, whichever version they lead to.
setup::ComponentDirs DirsOf(const std::string& root, const std::string& component);

// Bootstrap where none is recorded.
std::string ModeOf(const db::InstalledConfig& config);

Result<setup::ComponentSchema> InstalledSchema(const Context& ctx, const setup::Service& installer,
                                               const std::string& component);

supervisor::MainComponentConfig resolveComponentConfig(const setup::ComponentSchema& schema,
                                                       const std::string& root,
                                                       const std::string& name);

// Writes the configuration file from the stored settings, and stores what was worked out on the
// way. The pending list stays as it is.
Result<void> RebuildConfiguration(const Context& ctx, setup::Service& installer,
                                  const db::InstalledConfig& config);

}  // namespace tovak::daemon
