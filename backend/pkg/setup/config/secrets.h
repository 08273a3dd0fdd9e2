// The wizard's routes ask for no login, so the settings form shows a mask in place of the proxy's
// password, the join token and the passwords that a join plan hands down. The consoles post back
// what they were shown, and the launch turns each mask into its secret again.

#pragma once

#include <optional>
#include <string>

#include "backend/pkg/setup/bindings/evaluator.h"

namespace tovak::setup {

// Made for one operation. The schema must outlive it.
class SecretMask {
 public:
  // `inherited` is what getInheritedClusterSettings takes from `plan`.
  SecretMask(const ComponentSchema& schema, const LauncherState& state, Values inherited = {},
             const std::optional<ProvisioningData>& plan = {});

  // What the evaluator and the inherited settings are, and how they may be shown. The mask is put
  // on before an expression runs, so that none can take a secret apart. Neither sees the plan.
  struct View {
    BindingEvaluator evaluator;
    Values inherited;
  };
  const View& real() const { return real_; }
  const View& shown() const { return shown_; }

  // The operator's answers, with the secret in place of every masked value that was left as it was
  // shown. One that was edited around its mask, or whose secret has gone, is an error.
  Result<Values> Unmask(Values answers, const std::string& profile) const;

 private:
  Result<json::Value> unmask(const Parameter& parameter, const json::Value& answer) const;

  const ComponentSchema& schema_;
  const View real_;
  const View shown_;
};

// The mask, if the parameter is a password that has a value.
json::Value MaskIfPassword(const Parameter* parameter, json::Value value);

}  // namespace tovak::setup
