#include "backend/pkg/setup/bindings/runtime_value.h"

#include "base/text/regex.h"

namespace tovak::setup {
namespace {

bool isWrittenDefault(const Parameter& parameter, const json::Value& stored) {
  const auto& question = parameter.populate_with_prompt;
  return stored == parameter.default_value || (question && stored == question->default_value);
}

bool shouldUseProvisionedBinding(const Parameter& parameter, const std::string& mode,
                                 const json::Value& stored) {
  return mode == kModeProvisioned &&
         (stored.is_null() || stored == "" || NeedsResolving(parameter, stored));
}

}  // namespace

Resolved resolveSchemaExpressions(const json::Value& value, const BindingEvaluator& evaluator) {
  static const text::Regex kPlaceholder(R"(\{([^{}]+)\})");
  if (!HoldsPlaceholder(value)) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (auto whole = extractExpression(text)) {
    return std::optional(TRY(evaluator.evaluateExpression(*whole)));
  }

  Result<json::Value> last;
  std::string replaced = kPlaceholder.ReplaceAll(text, [&](const text::Regex::Groups& match) {
    if (last) last = evaluator.evaluateExpression(match[1]);
    return last ? json::ToText(*last) : "";
  });
  if (!last) return Fail(last.error());
  return std::optional<json::Value>(std::move(replaced));
}

bool NeedsResolving(const Parameter& parameter, const json::Value& stored) {
  return HoldsPlaceholder(stored) &&
         (!parameter.IsPassword() || isWrittenDefault(parameter, stored));
}

Resolved resolveRuntimeParameterValue(const Parameter& parameter, const std::string& mode,
                                      const json::Value& stored,
                                      const BindingEvaluator& evaluator) {
  if (shouldUseProvisionedBinding(parameter, mode, stored)) {
    auto config = parameter.GetProvisionedModeConfig();
    if (config && !config->binding.empty()) {
      return std::optional(TRY(evaluator.evaluateBindingExpression(config->binding)));
    }
  }
  if (!NeedsResolving(parameter, stored)) return std::nullopt;
  return resolveSchemaExpressions(stored, evaluator);
}

}  // namespace tovak::setup
