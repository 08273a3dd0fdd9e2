/*
 * Evaluates schema expressions against a fixed environment of launcher state and join plan. The
 * constructor builds that environment and its shape once; each expression is then compiled against
 * the shape and run on the values. Bindings add conditions, fallbacks and type checks on top, and
 * an outcome keeps failure apart from "does not apply".
 */
#include "backend/pkg/setup/bindings/evaluator.h"

#include <algorithm>

#include "backend/pkg/launcherlog/launcherlog.h"

namespace tovak::setup {
namespace {

using json::Value;

constexpr std::string_view kPlanPrefix = "provisioning.";

// Errors end up in the log too.
std::string shown(const Value& value) {
  // Texts, objects and arrays are masked; numbers, booleans and null are not. So an error may read
  // "cannot coerce 2 to integer", but never quotes a text.
  return value.is_string() || value.is_structured() ? "****" : json::ToText(value);
}

}  // namespace

BindingEvaluator::BindingEvaluator(LauncherState state, const std::optional<ProvisioningData>& plan)
    : state_(std::move(state)) {
  ExpressionEnvironment env{.launcher = state_};
  // Without a plan the fields stay empty but exist, so expressions that name them still compile.
  if (plan) env.provisioning = {plan->configs, plan->member_name, plan->token};
  env_ = json::ToValue(env);
  shape_ = expr::Shape::Of(env_);
  // Must follow the line above, which replaces the whole shape. As a text map, configs accepts
  // keys that the plan lacks: `provisioning.configs.NONE` gives an empty text instead of a compile
  // error.
  shape_.members["provisioning"].members["configs"] = {.kind = expr::Shape::Kind::kTextMap};
}

Result<Value> BindingEvaluator::evaluateExpression(std::string_view expression) const {
  if (expression.empty()) return Value("");
  auto program = TRY(expr::Compile(expression, shape_), "failed to compile expression");
  return TRY(program.Run(env_), "failed to execute expression");
}

// There is no notion of truthiness: 1 or 'true' is an error. So is an empty condition, as it
// evaluates to an empty text; callers must test for that first.
Result<bool> BindingEvaluator::evaluateCondition(std::string_view condition) const {
  const Value value = TRY(evaluateExpression(condition));
  if (!value.is_boolean()) return Fail("condition did not evaluate to boolean: {}", shown(value));
  return value.get<bool>();
}

Result<Value> BindingEvaluator::evaluateBindingExpression(std::string_view text) const {
  return evaluateExpression(Unbraced(text));
}

BindingEvaluator::Outcome BindingEvaluator::EvaluateBinding(const Binding& binding) const {
  // When there are conditional bindings, the binding's own source and condition play no part. The
  // type applies either way.
  auto value = TRY(binding.HasConditionalBindingsArray()
                       ? EvaluateConditionalBindings(binding.conditional_bindings)
                       : evaluateSource(binding));
  // A skipped binding has nothing to coerce and stays none.
  if (value) value = TRY(coerceType(*value, binding.type), "failed to coerce type");
  return value;
}

BindingEvaluator::Outcome BindingEvaluator::evaluateSource(const Binding& binding) const {
  if (!binding.condition.empty() &&
      !TRY(evaluateCondition(binding.condition), "failed to evaluate condition")) {
    launcherlog::Debug("[Binding Eval] Condition failed, skipping: {}", binding.condition);
    return std::nullopt;
  }
  return std::optional(TRY(evaluateExpression(binding.source), "failed to evaluate source"));
}

BindingEvaluator::Outcome BindingEvaluator::EvaluateConditionalBindings(
    std::span<const ConditionalBinding> bindings) const {
  for (size_t i = 0; i < bindings.size(); i++) {
    if (!chooses(bindings[i], i)) continue;
    const std::string expression = Unbraced(bindings[i].binding);
    auto value = evaluateExpression(expression);
    if (!value) {
      launcherlog::Error("[Binding Eval] Conditional binding {}: binding error: {}", i,
                         value.error());
      // Once an entry is chosen, its failure ends the search; later entries are not tried as a
      // fallback.
      return Fail(value.error(), "failed to evaluate binding");
    }
    launcherlog::Debug("[Binding Eval] Conditional binding {}: binding '{}' = ****", i, expression);
    return std::optional(*value);
  }
  launcherlog::Debug("[Binding Eval] No conditional binding applied");
  return std::nullopt;
}

bool BindingEvaluator::chooses(const ConditionalBinding& entry, size_t index) const {
  if (entry.condition.empty()) {
    launcherlog::Debug("[Binding Eval] Conditional binding {}: no condition (fallback)", index);
    // Entries after one without a condition are never reached, so a fallback belongs last.
    return true;
  }
  const std::string condition = Unbraced(entry.condition);
  auto holds = evaluateCondition(condition);
  if (!holds) {
    launcherlog::Warn("[Binding Eval] Conditional binding {}: condition error: {}", index,
                      holds.error());
    return false;
  }
  launcherlog::Debug("[Binding Eval] Conditional binding {}: condition '{}' = {}", index, condition,
                     *holds ? "true" : "false, skipping");
  return *holds;
}

Result<Values> BindingEvaluator::EvaluateAllBindings(
    const std::map<std::string, Binding>& bindings) const {
  Values values;
  for (const auto& [name, binding] : bindings) {
    launcherlog::Debug("[Binding Eval] Evaluating: {}", name);
    Outcome value = EvaluateBinding(binding);
    if (!value) {
      launcherlog::Error("[Binding Eval] evaluating {}: {}", name, value.error());
      return Fail(value.error(), "failed to evaluate binding {}", name);
    }
    if (*value) {
      launcherlog::Debug("[Binding Eval] {} = **** (type: {})", name, binding.type);
      // The first star opens the result, the second the optional. Skipped names are left out of
      // the map, which tells them from an empty value.
      values[name] = **value;
    } else {
      launcherlog::Debug("[Binding Eval] {} = (skipped due to condition)", name);
    }
  }
  return values;
}

Result<Value> coerceType(Value value, std::string_view type) {
  // 8443 becomes "8443".
  if (type == "string") return Value(json::ToText(value));
  // The check is on the JSON type, not the amount: 2.0 is refused as an integer because it is
  // stored as a fraction.
  if ((type == "boolean" && !value.is_boolean()) ||
      (type == "integer" && !value.is_number_integer())) {
    return Fail("cannot coerce {} to {}", shown(value), type);
  }
  return value;
}

Values PlanPromptValues(const ComponentSchema& schema,
                        const std::optional<ProvisioningData>& plan) {
  Values answers;
  if (!plan) return answers;
  // The launcher state is left empty, as only the plan's values matter here.
  const BindingEvaluator evaluator({}, plan);
  for (const Parameter& parameter : schema.parameters) {
    auto expression = extractExpression(parameter.ProvisionedPromptBinding());
    if (!expression || !expression->starts_with(kPlanPrefix)) continue;
    auto value = evaluator.evaluateExpression(*expression);
    // A failure, null or an empty text counts as no answer, so the prompt stays open.
    if (value && !value->is_null() && *value != "") answers[parameter.name] = *value;
  }
  return answers;
}

bool bindsProvisioning(const Binding& binding) {
  // Searches anywhere in the text, so `len(provisioning.token)` counts too. Conditions are not
  // searched: a binding that only tests the plan does not take its value from it.
  return binding.source.contains(kPlanPrefix) ||
         std::ranges::any_of(binding.conditional_bindings, [](const ConditionalBinding& entry) {
           return entry.binding.contains(kPlanPrefix);
         });
}

}  // namespace tovak::setup
