#pragma once

#include <optional>
#include <string>

#include "backend/pkg/setup/bindings/evaluator.h"

namespace tovak::setup {

// An installed version of a component, and the circumstances it is configured for.
struct ConfigTarget {
  std::string component;
  const ComponentSchema& schema;
  std::string mode;
  ComponentDirs dirs;
  LauncherState state;
  std::optional<ProvisioningData> plan;
};

// Writes the configuration file anew. What the schema computes is computed again; the operator's
// values come from `stored`; what is immutable or came from a join plan stays as the file has it.
//
// Returns the parameters to store from now on: `stored` with its placeholders resolved and missing
// defaults added. After a failure the file is unchanged, unless it was the write that failed.
Result<Values> RebuildConfigFile(const ConfigTarget& target, Values stored);

}  // namespace tovak::setup
