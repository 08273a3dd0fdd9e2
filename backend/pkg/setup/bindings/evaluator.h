// Turns a schema's expressions into values.
//
// Any value may be a secret, and the log is served without a login. So log lines about parameters
// keep the name and show "****" for the value, here and in all that builds on this.

#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "backend/pkg/expr/expr.h"
#include "backend/pkg/setup/bindings/launcher_state.h"
#include "backend/pkg/setup/schema/schema.h"
#include "backend/pkg/setup/wizard/progress.h"

namespace tovak::setup {

// Made for one operation, over the state as it was then.
class BindingEvaluator {
 public:
  // None where a condition ruled the binding out.
  using Outcome = Result<std::optional<json::Value>>;

  // Without a plan, `provisioning` is there but empty.
  explicit BindingEvaluator(LauncherState state, const std::optional<ProvisioningData>& plan = {});

  const LauncherState& state() const { return state_; }

  // These two take a text without braces. The empty expression gives the empty text.
  Result<json::Value> evaluateExpression(std::string_view expression) const;
  Result<bool> evaluateCondition(std::string_view condition) const;
  // Takes it with or without.
  Result<json::Value> evaluateBindingExpression(std::string_view text) const;

  Outcome EvaluateBinding(const Binding& binding) const;
  // The first entry whose condition holds, or that has none. A failing condition does not hold.
  Outcome EvaluateConditionalBindings(std::span<const ConditionalBinding> bindings) const;
  // The values of those that apply. One failure fails all.
  Result<Values> EvaluateAllBindings(const std::map<std::string, Binding>& bindings) const;

 private:
  bool chooses(const ConditionalBinding& entry, size_t index) const;
  Outcome evaluateSource(const Binding& binding) const;

  LauncherState state_;
  json::Value env_;
  expr::Shape shape_;
};

// Anything becomes a "string"; "boolean" and "integer" only check. Other types take any value.
Result<json::Value> coerceType(json::Value value, std::string_view type);

// The answers that a join plan gives to the schema's prompts.
Values PlanPromptValues(const ComponentSchema& schema, const std::optional<ProvisioningData>& plan);

// Whether the binding's value is taken from a join plan.
bool bindsProvisioning(const Binding& binding);

}  // namespace tovak::setup
