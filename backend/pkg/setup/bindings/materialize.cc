/*
 * Fills a configuration with the defaults that its schema offers. For each parameter it checks
 * category, visibility and presence, then evaluates the default and stores it only if no
 * placeholder is left. Expressions read the evaluator's snapshot, so a value filled in here does
 * not affect later defaults.
 */
#include "backend/pkg/setup/bindings/materialize.h"

#include <algorithm>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/text/text.h"

namespace tovak::setup {

Parameter evaluateDynamicDefault(const BindingEvaluator& evaluator, Parameter parameter) {
  if (!parameter.HasDynamicDefault()) return parameter;
  const auto written = parameter.default_value.get<std::string>();
  launcherlog::Debug("[API] Evaluating dynamic default for {}: {}", parameter.name, written);

  auto expression = extractExpression(written);
  // A text that is not one whole expression is a template, in which only {base_domain} is
  // replaced: "a.{base_domain}" becomes "a.b.example" for the domain b.example.
  if (!expression) {
    parameter.default_value =
        text::ReplaceAll(written, "{base_domain}", evaluator.state().base_domain);
    launcherlog::Debug("[API] Evaluated {} default template: {} -> ****", parameter.name, written);
  } else if (auto value = evaluator.evaluateExpression(*expression)) {
    // The value keeps its own type, so `{len(launcher.base_domain)}` gives the number 9, not a
    // text.
    parameter.default_value = *value;
    launcherlog::Debug("[API] Evaluated {} default: {} -> ****", parameter.name, written);
  } else {
    // The default stays as written, braces included, which is how EvaluatedDefault notices the
    // failure.
    launcherlog::Error("[API] Failed to evaluate expression for {}: {}", parameter.name,
                       value.error());
  }
  return parameter;
}

std::optional<json::Value> EvaluatedDefault(const Parameter& parameter,
                                            const BindingEvaluator& evaluator) {
  Parameter candidate{.name = parameter.name, .default_value = parameter.default_value};
  // A prompt's own default, if not empty, wins over the parameter's.
  if (const auto& question = parameter.populate_with_prompt;
      question && !question->default_value.empty()) {
    candidate.default_value = question->default_value;
  }
  if (candidate.default_value.is_null()) return std::nullopt;

  json::Value value = evaluateDynamicDefault(evaluator, candidate).default_value;
  if (!HoldsPlaceholder(value)) return std::optional(value);
  // Quotes the default as the schema wrote it, not the evaluated text, which may hold a secret.
  launcherlog::Warn(
      "[Materialize] {}: default {} still contains an unresolved placeholder after evaluation; "
      "skipping",
      parameter.name, text::Quote(json::ToText(candidate.default_value)));
  return std::nullopt;
}

std::string effectiveEditCategory(const Parameter& parameter, const std::string& mode) {
  // With a prompt, the parameter's own category is not used: the mode's override comes first, then
  // the prompt's category.
  if (!parameter.populate_with_prompt) return parameter.GetCategoryForMode(mode);
  std::string overridden = parameter.GetPopulateWithPromptCategoryForMode(mode);
  return overridden.empty() ? parameter.populate_with_prompt->category : overridden;
}

bool materializeEligible(const Parameter& parameter, const std::string& mode) {
  const std::string category = effectiveEditCategory(parameter, mode);
  return (category == "standard" || category == "advanced") && !parameter.IsPath();
}

Result<bool> EvaluateHiddenWhen(const Parameter& parameter, const BindingEvaluator& evaluator) {
  // Needed before the evaluation, since an empty condition is an error there.
  if (parameter.hidden_when.empty()) return false;
  return evaluator.evaluateCondition(Unbraced(parameter.hidden_when));
}

bool paramHiddenForDeployment(const Parameter& parameter, const BindingEvaluator& evaluator) {
  auto hidden = EvaluateHiddenWhen(parameter, evaluator);
  if (!hidden) {
    launcherlog::Warn(
        "[Materialize] {}: hidden_when evaluation failed ({}); materializing parameter",
        parameter.name, hidden.error());
  }
  // A condition that fails counts as not hidden, so a mistake in the schema does not silently drop
  // a parameter.
  return hidden.value_or(false);
}

std::vector<std::string> materializeDefaults(const ComponentSchema& schema, Values& config,
                                             const std::string& mode,
                                             const BindingEvaluator& evaluator) {
  std::vector<std::string> filled;
  for (const Parameter& parameter : schema.parameters) {
    // Presence is tested by name alone, so an empty value that is already there is kept.
    if (!materializeEligible(parameter, mode) || paramHiddenForDeployment(parameter, evaluator) ||
        config.contains(parameter.name)) {
      continue;
    }
    if (auto value = EvaluatedDefault(parameter, evaluator)) {
      config[parameter.name] = *value;
      filled.push_back(parameter.name);
    }
  }
  std::ranges::sort(filled);
  return filled;
}

}  // namespace tovak::setup
