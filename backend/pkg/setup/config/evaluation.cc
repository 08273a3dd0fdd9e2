/*
 * Works out what the configuration form shows for a component: editable fields, preconfigured
 * values and, in provisioned mode, what the cluster dictates. EvaluateConfiguration reads from the
 * SecretMask's shown view; only the conflict check turns to the real one, and just to compare. A
 * binding that cannot be evaluated costs one value, not the whole response.
 * getInheritedClusterSettings stands apart and draws the cluster's settings from the stored wizard
 * progress.
 */
#include "backend/pkg/setup/config/evaluation.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/config/form.h"
#include "backend/pkg/setup/outbound/connectivity.h"
#include "backend/pkg/setup/wizard/store.h"
#include "base/text/text.h"

namespace tovak::setup {
namespace {

using launcherlog::Debug;
using launcherlog::Info;

// A parameter is locked only if its scope is "local", its provisioned mode configuration does not
// fall back to prompting, and the cluster supplies a value. EvaluateConfiguration passes the
// inherited values of the shown view, so the locked texts are in displayable form.
std::map<std::string, std::string> lockedByCluster(const std::vector<Parameter>& parameters,
                                                   const Values& inherited) {
  std::map<std::string, std::string> locked;
  for (const Parameter& parameter : parameters) {
    auto config = parameter.GetProvisionedModeConfig();
    if (parameter.scope != "local" || !config || config->fallback == "prompt") continue;
    if (auto imposed = inherited.find(parameter.name); imposed != inherited.end()) {
      locked[parameter.name] = json::ToText(imposed->second);
      Debug("[API] Parameter {} locked by cluster with value: ****", parameter.name);
    }
  }
  Info("[API] Found {} parameters locked by cluster", locked.size());
  return locked;
}

// What this appliance would choose on its own; empty when it has no opinion.
std::string localValue(const Parameter& parameter, const ProvisionedModeConfig& config,
                       const BindingEvaluator& evaluator) {
  auto value =
      evaluator.EvaluateBinding({.source = Unbraced(parameter.GetBindingForMode(kModeProvisioned)),
                                 .conditional_bindings = config.bindings});
  // A failed binding and one that yields nothing both end as "", which conflictOf takes as no
  // conflict.
  if (!value) {
    Debug("[API]   {}: local binding failed: {}", parameter.name, value.error());
    return "";
  }
  std::string text = *value ? json::ToText(**value) : "";
  if (text.empty()) Debug("[API]   {}: no local value", parameter.name);
  return text;
}

// For a warn binding of "{provisioning.configs.port}" the key looked up is "port". Another form,
// or a key that the cluster did not send, gives "" and so no warning.
std::string clusterValue(std::string_view warn, const Values& inherited) {
  constexpr std::string_view kPrefix = "{provisioning.configs.";
  if (!warn.starts_with(kPrefix) || !warn.ends_with('}')) return "";
  auto entry = inherited.find(std::string(text::TrimSuffix(warn.substr(kPrefix.size()), "}")));
  return entry == inherited.end() ? "" : json::ToText(entry->second);
}

std::optional<ParamWarning> conflictOf(const Parameter& parameter, const SecretMask& secrets) {
  auto config = parameter.GetProvisionedModeConfig();
  if (!config || config->warn.empty()) {
    Debug("[API]   {}: {}", parameter.name,
          config ? "has provisioned config but no warn binding" : "no provisioned config");
    return std::nullopt;
  }
  // Running the same lookup on either view keeps the compared pair and the displayed pair on the
  // same sources.
  auto valuesIn = [&](const SecretMask::View& view) {
    return std::pair(localValue(parameter, *config, view.evaluator),
                     clusterValue(config->warn, view.inherited));
  };
  // The comparison needs the real values, since two different secrets can look alike once masked
  // and their conflict would go unnoticed. An empty side means unknown, not different.
  const auto [local, cluster] = valuesIn(secrets.real());
  if (local.empty() || cluster.empty() || local == cluster) {
    Debug("[API]   {}: no warning (local=****, cluster=****, same={})", parameter.name,
          local == cluster);
    return std::nullopt;
  }
  launcherlog::Warn("[API] Parameter conflict for {}: local=****, cluster=****", parameter.name);
  // These texts go into the response, so they are looked up again in the shown view. A password
  // parameter is masked on top of that.
  auto [ours, theirs] = valuesIn(secrets.shown());
  for (std::string* text : {&ours, &theirs})
    *text = json::ToText(MaskIfPassword(&parameter, *text));
  return ParamWarning{
      ours, theirs, fmt::format("Launcher configured: {}, but cluster expects: {}", ours, theirs)};
}

std::map<std::string, ParamWarning> conflictsWithCluster(const ComponentSchema& schema,
                                                         const SecretMask& secrets) {
  Debug("[API] Checking {} total params for warnings (includes constant params with warn bindings)",
        schema.parameters.size());
  std::map<std::string, ParamWarning> warnings;
  // Walks the whole schema instead of the profile's selection, so a constant that the form does
  // not offer can still raise a warning.
  for (const Parameter& parameter : schema.parameters) {
    if (auto warning = conflictOf(parameter, secrets)) warnings[parameter.name] = *warning;
  }
  Info("[API] Found {} parameter warnings", warnings.size());
  return warnings;
}

void logOutcome(const ConfigurationEvaluationResponse& response) {
  Info("[API] Returning {} standard, {} advanced, {} preconfigured, {} inherited parameters",
       response.standard.size(), response.advanced.size(), response.preconfigured.size(),
       response.inherited.size());
  json::Value masked;
  for (const auto& [name, value] : response.inherited) masked[name] = "****";
  // `masked` stays null when nothing is inherited, and a null value counts as empty, so the line
  // is then left out.
  if (!masked.empty()) Debug("[API] Inherited settings: {}", json::ToText(masked));
}

bool isSensitive(const std::string& key) {
  // The whole key is compared, whatever its case, so "Token" is withheld like "token".
  const std::string lower = text::ToLower(key);
  return lower == "key" || lower == "cert" || lower == "token";
}

void addPlanAnswers(const ComponentSchema& schema, const ProvisioningData& plan, Values& settings) {
  if (std::string name = schema.GetMemberNameParameter();
      !name.empty() && !plan.member_name.empty()) {
    // The member name overwrites an entry of the same name from the cluster's settings, while the
    // prompt answers below use try_emplace and yield to one.
    settings[name] = plan.member_name;
    Debug("[API] Added {} to inherited settings from member_name: {}", name, plan.member_name);
  }
  for (const auto& [name, value] : PlanPromptValues(schema, plan)) {
    if (settings.try_emplace(name, value).second) {
      Debug("[API] Added {} to inherited settings from the plan: ****", name);
    }
  }
}

}  // namespace

ConfigurationEvaluationResponse EvaluateConfiguration(const ComponentSchema& schema,
                                                      const std::string& mode,
                                                      const std::string& profile,
                                                      const SecretMask& secrets) {
  // Taking only the shown view here keeps the real values out of the fields and lists built below.
  const auto& [evaluator, inherited] = secrets.shown();
  ConfigurationEvaluationResponse response{.component = schema.component,
                                           .version = schema.version};
  const std::vector<Parameter> parameters = schema.GetParametersForProfile(profile);
  Debug("[API] Starting to filter {} parameters", parameters.size());
  for (const Parameter& parameter : parameters) {
    if (auto field = ToFormField(parameter, mode, evaluator)) {
      (field->advanced ? response.advanced : response.standard).push_back(field->parameter);
    }
  }
  response.preconfigured = evaluatePreconfiguredParameters(schema, evaluator);
  for (auto& [name, value] : response.preconfigured) {
    // Names such as BaseDomain_Display need not exist in the schema, so the lookup can give null
    // here.
    value = MaskIfPassword(schema.GetParameterByName(name), value);
  }
  // In other modes these three members stay empty, since they describe what a cluster imposes.
  if (mode == kModeProvisioned) {
    response.inherited = inherited;
    response.locked_by_cluster = lockedByCluster(parameters, inherited);
    response.warnings = conflictsWithCluster(schema, secrets);
  }
  logOutcome(response);
  return response;
}

Values evaluatePreconfiguredParameters(const ComponentSchema& schema,
                                       const BindingEvaluator& evaluator) {
  const LauncherState& state = evaluator.state();
  Debug("[Binding Eval] State for evaluation: installationMode={}, package={}",
        state.component.installation_mode, state.component.package);
  Values values;
  for (const auto& [name, binding] : schema.ExtractBindingsFromParameters()) {
    auto value = evaluator.EvaluateBinding(binding);
    if (!value) {
      // A failed binding is logged and left out, unlike in buildEnvMap, where it ends the build: a
      // form can do without one value, a component's file cannot.
      launcherlog::Warn("[API] Failed to evaluate binding for {}: {}", name, value.error());
    } else if (*value) {
      values[name] = **value;
    }
  }
  // Set after the loop, so these replace a parameter of the same name. If they are submitted with
  // the form, addSubmitted drops them for their "_Display" ending.
  values["Upstream_Display"] = state.outbound_connectivity.upstream;
  values["Outbound_Display"] = getModeDisplayName(state.outbound_connectivity.mode);
  values["BaseDomain_Display"] = state.base_domain;
  return values;
}

std::string getModeDisplayName(std::string_view outbound_mode) {
  if (outbound_mode == kOutboundDirect) return "Direct connection";
  if (outbound_mode == kOutboundUpstreamQG) return "Upstream Quillon Gateway";
  if (outbound_mode == kOutboundCustomProxy) return "Custom web proxy";
  // Also the answer for an empty mode or one not listed above.
  return "Not configured";
}

Result<Values> getInheritedClusterSettings(
    db::Database& db, const std::string& component,
    const std::function<Result<ComponentSchema>()>& load_schema) {
  const auto progress = TRY(GetWizardProgress(Context(), db), "failed to get wizard progress");
  const auto plan = progress.GetProvisioningData(component);
  Debug("[API] getInheritedClusterSettings: component={}, hasProvData={}", component,
        plan.has_value());
  Values settings;
  // Without settings from the cluster the result is empty even if the plan has a member name, and
  // load_schema is not called.
  if (!plan || plan->configs.empty()) {
    Debug("[API] No provisioning data available for inherited settings");
    return settings;
  }

  Info("[API] Using provisioning data from cluster (member: {}, fetched at {})", plan->member_name,
       plan->fetched_at);
  for (const auto& [key, value] : plan->configs) {
    if (isSensitive(key)) {
      Debug("[API] Filtering out sensitive parameter: {}", key);
    } else {
      settings[key] = value;
    }
  }
  // Has to be counted before addPlanAnswers, which can add names. With 5 settings of which 2 are
  // withheld this gives 5 - 3 = 2; after one addition it would give 1, and after more than three
  // the unsigned result would wrap around.
  const size_t filtered = plan->configs.size() - settings.size();

  // A schema that fails to load costs only the plan's answers; the cluster's own settings are
  // still returned.
  if (auto schema = load_schema()) {
    addPlanAnswers(*schema, *plan, settings);
  } else {
    launcherlog::Warn("[API] Could not load schema for plan-supplied values: {}", schema.error());
  }
  Info("[API] Returning {} inherited settings (filtered {} sensitive)", settings.size(), filtered);
  return settings;
}

}  // namespace tovak::setup
