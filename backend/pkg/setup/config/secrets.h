// The wizard's routes ask for no login, so the settings form shows a mask in place of the proxy's
// password, the join token and the passwords that a join plan hands down. The consoles post back
// what they were shown, and the launch turns each mask into its secret again.

#pragma once

#include <optional>
#include <string>

#include "backend/pkg/setup/bindings/evaluator.h"
#include "backend/pkg/setup/wizard/progress.h"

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

// Once the component is installed no console needs the secrets that the wizard's record holds: the
// values of password parameters and the certificates' private keys are shown as masks. Without a
// schema every value that was entered counts as a password.
WizardProgress MaskSecrets(const ComponentSchema* schema, WizardProgress progress);
// For a record that a console posts back after `MaskSecrets`: a mask in place of a stored secret
// keeps the secret.
void KeepMaskedSecrets(const ComponentSchema* schema, const WizardProgress& stored,
                       WizardProgress& posted);

}  // namespace tovak::setup
