// The settings that korvend wants from the operator for a component.

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace tovak::tolvi {

struct ParamValidation {
  std::optional<std::string> pattern;
  std::optional<uint32_t> min_length;
  std::optional<uint32_t> max_length;
  std::optional<int64_t> min;
  std::optional<int64_t> max;
  std::optional<std::string> message;  // Shown in place of the form's own wording.

  static constexpr auto kFields = json::Fields(
      json::Field("pattern", &ParamValidation::pattern),
      json::Field("min_length", &ParamValidation::min_length),
      json::Field("max_length", &ParamValidation::max_length),
      json::Field("min", &ParamValidation::min), json::Field("max", &ParamValidation::max),
      json::Field("message", &ParamValidation::message));
};

struct ParamWarning {
  std::string local_value;
  std::string cluster_value;

  static constexpr auto kFields =
      json::Fields(json::Field("local_value", &ParamWarning::local_value),
                   json::Field("cluster_value", &ParamWarning::cluster_value));
};

struct ConfigParameterResponse {
  std::string name;
  std::string category;
  std::string type;
  std::optional<std::string> area;
  std::optional<std::string> prompt;
  std::optional<std::string> description;
  std::optional<bool> required;
  std::optional<bool> immutable;
  std::optional<json::Value> default_value;
  std::optional<std::vector<std::string>> options;
  std::optional<ParamValidation> validation;

  static constexpr auto kFields =
      json::Fields(json::Field("name", &ConfigParameterResponse::name),
                   json::Field("category", &ConfigParameterResponse::category),
                   json::Field("type", &ConfigParameterResponse::type),
                   json::Field("area", &ConfigParameterResponse::area),
                   json::Field("prompt", &ConfigParameterResponse::prompt),
                   json::Field("description", &ConfigParameterResponse::description),
                   json::Field("required", &ConfigParameterResponse::required),
                   json::Field("immutable", &ConfigParameterResponse::immutable),
                   json::Field("default", &ConfigParameterResponse::default_value).Defaulted(),
                   json::Field("options", &ConfigParameterResponse::options),
                   json::Field("validation", &ConfigParameterResponse::validation));
};

// korvend writes null for an empty list of parameters.
struct ConfigEvaluationResponse {
  std::vector<ConfigParameterResponse> standard;
  std::vector<ConfigParameterResponse> advanced;
  std::vector<ConfigParameterResponse> constant;
  std::optional<std::map<std::string, json::Value>> inherited;
  std::optional<std::map<std::string, std::string>> locked_by_cluster;
  std::optional<std::map<std::string, ParamWarning>> warnings;

  static constexpr auto kFields = json::Fields(
      json::Field("standard", &ConfigEvaluationResponse::standard).NullAsEmpty(),
      json::Field("advanced", &ConfigEvaluationResponse::advanced).NullAsEmpty(),
      json::Field("constant", &ConfigEvaluationResponse::constant).Defaulted(),
      json::Field("inherited", &ConfigEvaluationResponse::inherited).Defaulted(),
      json::Field("locked_by_cluster", &ConfigEvaluationResponse::locked_by_cluster).Defaulted(),
      json::Field("warnings", &ConfigEvaluationResponse::warnings).Defaulted());
};

}  // namespace tovak::tolvi
