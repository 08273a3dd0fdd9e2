// What the wizard's settings step shows: the forms to fill in, the values that korvend works out
// by itself, and what a cluster's join plan imposes. Nothing here writes.

#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "backend/pkg/db/db.h"
#include "backend/pkg/setup/bindings/evaluator.h"
#include "backend/pkg/setup/config/secrets.h"

namespace tovak::setup {

// A value that this appliance would set differently from its cluster.
struct ParamWarning {
  std::string local_value;
  std::string cluster_value;
  std::string message;

  static constexpr auto kFields =
      json::Fields(json::Field("local_value", &ParamWarning::local_value),
                   json::Field("cluster_value", &ParamWarning::cluster_value),
                   json::Field("message", &ParamWarning::message));
};

struct ConfigurationEvaluationResponse {
  std::string component;
  std::string version;
  std::vector<Parameter> standard;
  std::vector<Parameter> advanced;
  Values preconfigured;
  Values inherited;
  std::map<std::string, std::string> locked_by_cluster;
  std::map<std::string, ParamWarning> warnings;

  static constexpr auto kFields = json::Fields(
      json::Field("component", &ConfigurationEvaluationResponse::component),
      json::Field("version", &ConfigurationEvaluationResponse::version),
      json::Field("standard", &ConfigurationEvaluationResponse::standard).NullIfEmpty(),
      json::Field("advanced", &ConfigurationEvaluationResponse::advanced).NullIfEmpty(),
      json::Field("preconfigured", &ConfigurationEvaluationResponse::preconfigured),
      json::Field("inherited", &ConfigurationEvaluationResponse::inherited).OmitEmpty(),
      json::Field("locked_by_cluster", &ConfigurationEvaluationResponse::locked_by_cluster)
          .OmitEmpty(),
      json::Field("warnings", &ConfigurationEvaluationResponse::warnings).OmitEmpty());
};

// Holds no secret. The inherited settings count only in provisioned mode.
ConfigurationEvaluationResponse EvaluateConfiguration(const ComponentSchema& schema,
                                                      const std::string& mode,
                                                      const std::string& profile,
                                                      const SecretMask& secrets);

// The bound constants, less those that fail, and three texts for display.
Values evaluatePreconfiguredParameters(const ComponentSchema& schema,
                                       const BindingEvaluator& evaluator);
std::string getModeDisplayName(std::string_view outbound_mode);

// The settings of the component's join plan, without its key, certificate and token. The schema is
// loaded only if there are any, and its absence costs only the values that answer prompts.
Result<Values> getInheritedClusterSettings(
    db::Database& db, const std::string& component,
    const std::function<Result<ComponentSchema>()>& load_schema);

}  // namespace tovak::setup
