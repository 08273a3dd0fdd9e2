#include "backend/pkg/setup/config/form.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/bindings/materialize.h"
#include "base/text/text.h"

namespace tovak::setup {
namespace {

using launcherlog::Debug;

bool isHidden(const Parameter& parameter, const BindingEvaluator& evaluator) {
  auto hidden = EvaluateHiddenWhen(parameter, evaluator);
  if (!hidden) {
    launcherlog::Warn("[API] {}: hidden_when evaluation failed ({}); showing parameter",
                      parameter.name, hidden.error());
  } else if (*hidden) {
    Debug("[API] Skipping {}: hidden_when {} is true", parameter.name,
          text::Quote(parameter.hidden_when));
  }
  return hidden.value_or(false);
}

void logProcessing(const Parameter& parameter, const std::string& mode) {
  Debug(
      "[API] Processing parameter: {} (baseCategory={}, effectiveCategory={}, "
      "hasPopulateWithPrompt={}, valueType={})",
      parameter.name, parameter.category, parameter.GetCategoryForMode(mode),
      parameter.populate_with_prompt.has_value(), parameter.value.type_name());
  if (parameter.name == "UPSTREAM" || parameter.name == "UPSTREAM_SNI" ||
      parameter.name == "PROXY_ADDR") {
    Debug("[API]   -> Mode overrides: {}", json::Write(parameter.mode_override));
    Debug("[API]   -> When provisioned: category={}, value={}",
          parameter.GetCategoryForMode(kModeProvisioned),
          json::Dump(parameter.GetValueForMode(kModeProvisioned)));
  }
}

void fillPromptAndOptions(Parameter& parameter, const std::string& mode) {
  if (parameter.prompt.empty()) {
    parameter.prompt = parameter.GetPromptForMode(mode);
    Debug("[API]   -> Extracted prompt: {}", parameter.prompt);
  }
  if (auto options = parameter.GetOptions(); parameter.options.empty() && !options.empty()) {
    parameter.options = options;
    Debug("[API]   -> Extracted options: {}", json::ToText(options));
  }
}

bool isFormCategory(std::string_view category) {
  return category == "standard" || category == "advanced";
}

std::optional<FormField> fromPromptDefinition(Parameter parameter, const std::string& mode) {
  const PromptDefinition question = *parameter.populate_with_prompt;
  const std::string category = effectiveEditCategory(parameter, mode);
  if (parameter.GetPopulateWithPromptCategoryForMode(mode).empty()) {
    Debug("[API]   -> Has populate_with_prompt, category={}", category);
  } else {
    Debug("[API]   -> Has populate_with_prompt with mode_override, effective category={}",
          category);
  }
  if (category == "hidden" || category == "ignore") {
    Debug("[API]   -> Skipping: populate_with_prompt {} in {} mode", category, mode);
  }
  if (!isFormCategory(category)) return std::nullopt;

  parameter.prompt = question.prompt;
  parameter.type = question.type;
  parameter.default_value = question.default_value;
  parameter.required = question.required;
  parameter.immutable = question.immutable;
  if (question.validation) parameter.validation = question.validation;
  Debug("[API]   -> ✓ Adding to {} (prompt={}, default={})", category, question.prompt,
        parameter.IsPassword() ? "****" : question.default_value);
  return FormField{category == "advanced", std::move(parameter)};
}

bool needsInput(const json::Value& value) {
  constexpr std::pair<std::string_view, std::string_view> kReasons[] = {
      {"prompt", "Has value.prompt"},
      {"warn", "Has value.warn (user needs to see warning)"},
      {"choice", "Has value.choice (user picks option)"},
  };
  if (value.is_null()) {
    Debug("[API]   -> No value field, regular configurable");
    return true;
  }
  if (!value.is_object()) {
    Debug("[API]   -> Has value but not a map: {}", value.type_name());
    return false;
  }
  bool needed = false;
  for (auto [key, reason] : kReasons) {
    if (!value.contains(key)) continue;
    Debug("[API]   -> {}", reason);
    needed = true;
  }
  if (!needed) Debug("[API]   -> Has value map but no prompt/warn/choice: {}", json::ToText(value));
  return needed;
}

std::optional<FormField> fromOwnFields(Parameter parameter, const std::string& mode,
                                       const BindingEvaluator& evaluator) {
  const std::string category = parameter.GetCategoryForMode(mode);
  if (category == "constant" || category == "special" || category == "hidden") {
    Debug("[API]   -> Skipping: effective category is {}", category);
  } else if (mode == kModeProvisioned && parameter.scope == "cluster") {
    Debug("[API]   -> Skipping: join mode and cluster scope");
  } else if (!needsInput(parameter.GetValueForMode(mode))) {
    Debug("[API]   -> Skipping: doesn't need user input");
  } else if (isFormCategory(category)) {
    Debug("[API]   -> ✓ Adding to {}", category);
    return FormField{category == "advanced",
                     evaluateDynamicDefault(evaluator, std::move(parameter))};
  }
  return std::nullopt;
}

}  // namespace

std::optional<FormField> ToFormField(Parameter parameter, const std::string& mode,
                                     const BindingEvaluator& evaluator) {
  if (isHidden(parameter, evaluator)) return std::nullopt;
  logProcessing(parameter, mode);
  fillPromptAndOptions(parameter, mode);
  if (parameter.GetCategoryForMode(mode) == "ignore") {
    Debug("[API]   -> Skipping: top-level category is 'ignore' in {} mode", mode);
    return std::nullopt;
  }
  if (parameter.populate_with_prompt) return fromPromptDefinition(std::move(parameter), mode);
  return fromOwnFields(std::move(parameter), mode, evaluator);
}

}  // namespace tovak::setup
