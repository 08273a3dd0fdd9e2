// The main component's settings, as the operating dashboard shows and changes them.

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backend/pkg/db/records.h"
#include "backend/pkg/setup/bindings/evaluator.h"
#include "backend/pkg/setup/schema/schema.h"

namespace tovak::daemon {

// Stands for a secret in replies and in the log. Posted back, it means "as it is".
inline constexpr char kMask[] = "****";

struct OperationsParameter {
  std::string name;
  std::string prompt;
  std::string description;
  std::string type;
  std::string area;
  std::string scope;
  json::Value value;
  json::Value default_value;
  std::vector<std::string> options;
  std::optional<setup::Validation> validation;
  std::string items;
  std::string format;
  bool immutable = false;

  static constexpr auto kFields =
      json::Fields(json::Field("name", &OperationsParameter::name),
                   json::Field("prompt", &OperationsParameter::prompt),
                   json::Field("description", &OperationsParameter::description),
                   json::Field("type", &OperationsParameter::type),
                   json::Field("area", &OperationsParameter::area).OmitEmpty(),
                   json::Field("scope", &OperationsParameter::scope).OmitEmpty(),
                   json::Field("value", &OperationsParameter::value),
                   json::Field("default", &OperationsParameter::default_value),
                   json::Field("options", &OperationsParameter::options).OmitEmpty(),
                   json::Field("validation", &OperationsParameter::validation).OmitEmpty(),
                   json::Field("items", &OperationsParameter::items).OmitEmpty(),
                   json::Field("format", &OperationsParameter::format).OmitEmpty(),
                   json::Field("immutable", &OperationsParameter::immutable).OmitEmpty());
};

struct OperationsConfigResponse {
  std::string component;
  std::string version;
  std::vector<OperationsParameter> standard;
  std::vector<OperationsParameter> advanced;
  bool requires_restart = false;

  static constexpr auto kFields =
      json::Fields(json::Field("component", &OperationsConfigResponse::component),
                   json::Field("version", &OperationsConfigResponse::version),
                   json::Field("standard", &OperationsConfigResponse::standard),
                   json::Field("advanced", &OperationsConfigResponse::advanced),
                   json::Field("requires_restart", &OperationsConfigResponse::requires_restart));
};

struct PendingChange {
  std::string name;
  std::string prompt;

  static constexpr auto kFields = json::Fields(json::Field("name", &PendingChange::name),
                                               json::Field("prompt", &PendingChange::prompt));
};

// How the parameters of the outbound path are shown: as one.
inline PendingChange UpstreamConnectivityChange() {
  return {"upstream_connectivity", "Upstream Connectivity"};
}

// Those that the operator may edit here, with passwords masked.
OperationsConfigResponse ListParameters(const setup::ComponentSchema& schema,
                                        const std::string& mode, const setup::Values& current,
                                        const setup::ComponentDirs& dirs,
                                        const setup::BindingEvaluator& evaluator);

// What the component's files say, for an installation that stored no parameters.
setup::Values ParametersFromFiles(const setup::ComponentSchema& schema,
                                  const setup::ComponentDirs& dirs);
// An environment file or a YAML mapping, whichever it looks like. Empty if it cannot be read.
setup::Values loadCurrentConfig(const std::string& path);

// Fails, in words for the operator, when one of them may not be changed on this appliance.
Result<void> CheckEditable(const setup::ComponentSchema& schema, const setup::Values& posted);
// Those that differ from the stored ones.
setup::Values ChangedParameters(const setup::ComponentSchema& schema, const setup::Values& stored,
                                setup::Values posted);

PendingChange DescribeChange(const setup::ComponentSchema& schema, const std::string& mode,
                             const std::string& name);

// By their text forms: the number 8080 equals the text "8080".
bool valuesEqual(const json::Value& a, const json::Value& b);
// Null when there is none.
json::Value ValueOf(const setup::Values& values, const std::string& name);

}  // namespace tovak::daemon
