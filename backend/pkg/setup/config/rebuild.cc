#include "backend/pkg/setup/config/rebuild.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/bindings/materialize.h"
#include "backend/pkg/setup/bindings/runtime_value.h"
#include "backend/pkg/setup/config/config_file.h"
#include "backend/pkg/setup/config/environment.h"

namespace tovak::setup {
namespace {

bool isEditable(const Parameter& parameter, const std::string& mode) {
  const std::string category = effectiveEditCategory(parameter, mode);
  return category != "special" && category != "constant" && category != "deprecated-in-launcher" &&
         !parameter.IsPath();
}

// The stored values that the operator may edit, resolved. What cannot be is erased from `stored`.
Values resolveEditable(const ConfigTarget& target, const BindingEvaluator& evaluator,
                       Values& stored) {
  Values editable;
  for (auto [name, value] : Values(stored)) {
    const Parameter* parameter = target.schema.GetParameterByName(name);
    if (!parameter || !isEditable(*parameter, target.mode)) continue;
    if (NeedsResolving(*parameter, value)) {
      Resolved resolved = resolveSchemaExpressions(value, evaluator);
      if (!resolved || HoldsPlaceholder(**resolved)) {
        launcherlog::Warn(
            R"([Config Rebuild] {}: stored {} "****" cannot be resolved; treating as unset)",
            target.component, name);
        stored.erase(name);
        continue;
      }
      value = **resolved;
    }
    editable[name] = value;
  }
  return editable;
}

void keepPinnedValues(const ConfigTarget& target, Values& env) {
  const Values current = loadReconcileConfigFile(target.schema, target.dirs);
  const auto bindings = target.schema.ExtractBindingsFromParameters();
  for (const Parameter& parameter : target.schema.parameters) {
    auto binding = bindings.find(parameter.name);
    const bool from_plan = binding != bindings.end() && bindsProvisioning(binding->second);
    if (!from_plan && !parameter.IsImmutable()) continue;
    if (auto kept = current.find(parameter.name); kept != current.end()) {
      env[parameter.name] = kept->second;
    } else if (from_plan && !target.plan) {
      env.erase(parameter.name);
    }
  }
}

}  // namespace

Result<Values> RebuildConfigFile(const ConfigTarget& target, Values stored) {
  const BindingEvaluator evaluator(target.state, target.plan);
  Values config = resolveEditable(target, evaluator, stored);
  for (const std::string& name :
       materializeDefaults(target.schema, config, target.mode, BindingEvaluator(target.state))) {
    launcherlog::Info("[Config Rebuild] {}: adding missing parameter {} = ****", target.component,
                      name);
  }

  Values env =
      TRY(buildEnvMap(target.schema, config, evaluator, target.dirs.Links(target.component)));
  keepPinnedValues(target, env);
  TRY(WriteConfigFile(target.schema, env, target.dirs));

  config.merge(stored);
  return config;
}

}  // namespace tovak::setup
