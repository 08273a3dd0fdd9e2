// Defaults. Those the operator left out are filled in before a configuration is written, so that
// the component never has to guess one. Nothing here fails: what cannot be worked out is logged and
// left out. Defaults see no join plan, so the evaluator should have none.

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backend/pkg/setup/bindings/evaluator.h"

namespace tovak::setup {

// With its default worked out where possible: an expression in braces, or "{base_domain}" in a
// text.
Parameter evaluateDynamicDefault(const BindingEvaluator& evaluator, Parameter parameter);
// The prompt definition's default, else the parameter's. None while a placeholder is left in it.
std::optional<json::Value> EvaluatedDefault(const Parameter& parameter,
                                            const BindingEvaluator& evaluator);

// The category under which the operator meets the parameter; a prompt definition's holds.
std::string effectiveEditCategory(const Parameter& parameter, const std::string& mode);
// Standard or advanced, and neither file nor folder.
bool materializeEligible(const Parameter& parameter, const std::string& mode);

// What `hidden_when` says; false without one.
Result<bool> EvaluateHiddenWhen(const Parameter& parameter, const BindingEvaluator& evaluator);
// The same, where a failure hides nothing.
bool paramHiddenForDeployment(const Parameter& parameter, const BindingEvaluator& evaluator);

// Fills in what `config` has no entry for, and returns those names in order.
std::vector<std::string> materializeDefaults(const ComponentSchema& schema, Values& config,
                                             const std::string& mode,
                                             const BindingEvaluator& evaluator);

}  // namespace tovak::setup
