#include "backend/pkg/setup/config/secrets.h"

#include "backend/pkg/setup/bindings/materialize.h"
#include "backend/pkg/setup/outbound/proxy_url.h"

namespace tovak::setup {
namespace {

using json::Value;

LauncherState masked(LauncherState state) {
  OutboundConnectivityState& outbound = state.outbound_connectivity;
  outbound.proxy_url = DisplayProxyURL(outbound.proxy_url);
  outbound.proxy_url_no_auth = DisplayProxyURL(outbound.proxy_url_no_auth);
  outbound.proxy_credentials = DisplayCredentials(outbound.proxy_credentials);
  return state;
}

// The members of a cluster tend to share their proxy.
std::string withoutProxyPassword(const std::string& text, const LauncherState& state) {
  if (text == state.outbound_connectivity.proxy_credentials) return DisplayCredentials(text);
  const auto url = ParseProxyURL(text);
  return url && url->user && url->user->password ? DisplayProxyURL(text) : text;
}

Values masked(Values inherited, const ComponentSchema& schema, const LauncherState& state,
              const std::optional<ProvisioningData>& plan) {
  Values from_plan = PlanPromptValues(schema, plan);
  Values from_masked_plan = PlanPromptValues(schema, plan.transform(&ProvisioningData::Masked));
  for (auto& [name, value] : inherited) {
    if (from_plan[name] != from_masked_plan[name]) {
      value = from_masked_plan[name].is_string() ? from_masked_plan[name] : Value(kMask);
    } else if (auto text = json::AsString(value)) {
      value = withoutProxyPassword(*text, state);
    }
    value = MaskIfPassword(schema.GetParameterByName(name), value);
  }
  return inherited;
}

// A console may post a number or a list where it was shown a text.
bool sameText(const Value& a, const Value& b) { return json::ToText(a) == json::ToText(b); }

bool isPassword(const ComponentSchema* schema, const std::string& name) {
  if (!schema) return true;
  const Parameter* parameter = schema->GetParameterByName(name);
  return parameter && parameter->IsPassword();
}

void maskKey(std::optional<CertificateData>& certificate) {
  if (certificate && !certificate->key.empty()) certificate->key = kMask;
}

void keepKey(const std::optional<CertificateData>& stored, std::optional<CertificateData>& posted) {
  if (stored && posted && posted->key == kMask) posted->key = stored->key;
}

}  // namespace

SecretMask::SecretMask(const ComponentSchema& schema, const LauncherState& state, Values inherited,
                       const std::optional<ProvisioningData>& plan)
    : schema_(schema),
      real_{BindingEvaluator(state), inherited},
      shown_{BindingEvaluator(masked(state)), masked(std::move(inherited), schema, state, plan)} {}

Result<Values> SecretMask::Unmask(Values answers, const std::string& profile) const {
  for (const Parameter& parameter : schema_.GetParametersForProfile(profile)) {
    const auto answer = answers.find(parameter.name);
    if (answer == answers.end() || !json::ToText(answer->second).contains(kMask)) continue;
    if (parameter.category == "constant" && parameter.ExtractBinding()) {
      answers.erase(answer);  // The launch works it out again.
    } else {
      answer->second = TRY(unmask(parameter, answer->second));
    }
  }
  return answers;
}

Result<Value> SecretMask::unmask(const Parameter& parameter, const Value& answer) const {
  const auto inherited = shown_.inherited.find(parameter.name);
  const bool is_inherited = inherited != shown_.inherited.end();
  if (is_inherited && sameText(answer, inherited->second)) {
    return real_.inherited.at(parameter.name);
  }
  if (sameText(answer, evaluateDynamicDefault(shown_.evaluator, parameter).default_value)) {
    return evaluateDynamicDefault(real_.evaluator, parameter).default_value;
  }

  // Elsewhere no mask was ever shown, and asterisks are the operator's own.
  const bool may_be_mask = parameter.IsPassword()
                               ? answer == kMask
                               : is_inherited || !parameter.ProvisionedPromptBinding().empty();
  if (!may_be_mask && !parameter.HasDynamicDefault()) return answer;
  return Fail("{} still holds \"{}\" in place of a secret; enter its whole value", parameter.name,
              kMask);
}

Value MaskIfPassword(const Parameter* parameter, Value value) {
  const bool is_secret = parameter && parameter->IsPassword() && !value.is_null() && value != "";
  return is_secret ? Value(kMask) : value;
}

WizardProgress MaskSecrets(const ComponentSchema* schema, WizardProgress progress) {
  for (auto& [name, value] : progress.config) {
    const bool entered = !value.is_null() && value != "";
    if (entered && isPassword(schema, name)) value = kMask;
  }
  if (auto& certificates = progress.certificates) {
    maskKey(certificates->letsencrypt);
    maskKey(certificates->upload);
  }
  return progress;
}

void KeepMaskedSecrets(const ComponentSchema* schema, const WizardProgress& stored,
                       WizardProgress& posted) {
  for (auto& [name, value] : posted.config) {
    const auto kept = stored.config.find(name);
    if (value == kMask && kept != stored.config.end() && isPassword(schema, name)) {
      value = kept->second;
    }
  }
  if (stored.certificates && posted.certificates) {
    keepKey(stored.certificates->letsencrypt, posted.certificates->letsencrypt);
    keepKey(stored.certificates->upload, posted.certificates->upload);
  }
}

}  // namespace tovak::setup
