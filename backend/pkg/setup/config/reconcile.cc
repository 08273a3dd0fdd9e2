#include "backend/pkg/setup/config/reconcile.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/bindings/materialize.h"
#include "backend/pkg/setup/config/config_file.h"
#include "backend/pkg/setup/config/environment.h"
#include "backend/pkg/setup/config/rebuild.h"
#include "backend/pkg/setup/wizard/store.h"
#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::setup {
namespace {

using json::Value;

std::string schemaPath(const std::string& software) { return os::Join(software, "schema.yaml"); }

// An empty record when there is none.
Result<db::InstalledConfig> readRecord(db::Database& db) {
  return TRY(db.GetInstalledConfig()).value_or(db::InstalledConfig());
}

bool belongsTo(const db::InstalledConfig& record, const std::string& component) {
  return record.component.empty() || record.component == component;
}

std::string modeOf(const db::InstalledConfig& record) {
  return record.mode.empty() ? kModeBootstrap : record.mode;
}

// `over` wins where both have a name.
Values merged(Values under, Values over) {
  over.merge(under);
  return over;
}

bool reconcileValuesEqual(const Value& a, const Value& b) {
  if (a.is_null() || b.is_null() || (a.is_number() && b.is_number())) return a == b;
  return json::ToText(a) == json::ToText(b);
}

void ensureReconcileParamPath(const Parameter& parameter, const ComponentDirs& dirs) {
  auto path = parameter.PathIn(dirs);
  if (!path) return;
  const bool is_folder = parameter.type == "folder";
  const std::string dir = is_folder ? *path : os::Dir(*path);
  auto made = os::MkdirAll(dir, is_folder ? parameter.Permissions().value_or(0755) : 0755);
  if (!made) {
    launcherlog::Warn("[Upgrade Reconcile] failed to create {} {} for {}: {}",
                      is_folder ? "folder" : "parent dir", dir, parameter.name, made.error());
  }
}

// As in a rebuild, what should come from a join plan is left out when there is none.
std::optional<Value> boundValue(const ConfigTarget& target, const std::string& name,
                                const Binding& binding) {
  if (bindsProvisioning(binding) && !target.plan) return std::nullopt;
  auto value = BindingEvaluator(target.state, target.plan).EvaluateBinding(binding);
  if (!value) {
    launcherlog::Warn("[Upgrade Reconcile] {}: cannot evaluate constant {}: {}", target.component,
                      name, value.error());
    return std::nullopt;
  }
  return *value;
}

// The constants and special values that `in_file` lacks. Also makes the folders of all of them.
Values reconcileConstantParams(const ConfigTarget& target, const Values& in_file) {
  const ComponentDirs links = target.dirs.Links(target.component);
  const auto bindings = target.schema.ExtractBindingsFromParameters();
  Values missing;
  for (const Parameter& parameter : target.schema.GetFixedParameters()) {
    auto value = LiteralValue(parameter, links);
    if (!value || parameter.GetCategoryForMode(target.mode) == "ignore") continue;
    ensureReconcileParamPath(parameter, target.dirs);
    if (in_file.contains(parameter.name)) continue;

    if (auto binding = bindings.find(parameter.name); binding != bindings.end()) {
      value = boundValue(target, parameter.name, binding->second);
      if (!value) continue;
    }
    launcherlog::Info("[Upgrade Reconcile] {}: adding new {} parameter {} = ****", target.component,
                      parameter.category, parameter.name);
    missing[parameter.name] = *value;
  }
  return missing;
}

Values reconcileMemberNameParam(const ConfigTarget& target, const Values& in_file) {
  const std::string name = target.schema.GetMemberNameParameter();
  const Parameter* parameter = name.empty() ? nullptr : target.schema.GetParameterByName(name);
  if (!parameter || parameter->type != "string" || in_file.contains(name)) return {};
  if (!target.plan || target.plan->member_name.empty()) {
    launcherlog::Debug(
        "[Upgrade Reconcile] {}: {} missing from config but no provisioning member name available",
        target.component, name);
    return {};
  }
  launcherlog::Info("[Upgrade Reconcile] {}: filling missing {} from provisioning member name {}",
                    target.component, name, text::Quote(target.plan->member_name));
  return {{name, target.plan->member_name}};
}

// One upgrade's way from the previous schema to the target's.
class Upgrade {
 public:
  Upgrade(db::Database& db, Time now, const ComponentSchema& previous, ConfigTarget target,
          db::InstalledConfig record)
      : db_(db),
        now_(now),
        previous_(previous),
        target_(std::move(target)),
        record_(std::move(record)) {}

  void Run() {
    const Values in_file = loadReconcileConfigFile(target_.schema, target_.dirs);
    const Values changes = changedDefaults(isStored() ? record_.parameters : in_file);
    const Values constants = reconcileConstantParams(target_, in_file);
    if (isStored() && rebuild(merged(record_.parameters, changes))) return;

    const Values patch =
        merged(merged(changes, constants), reconcileMemberNameParam(target_, in_file));
    if (patch.empty()) {
      launcherlog::Debug("[Upgrade Reconcile] {}: no configuration changes needed for upgrade",
                         target_.component);
      return;
    }
    if (isStored() && !changes.empty()) store(merged(record_.parameters, changes));
    apply(patch);
  }

 private:
  // Without stored parameters there is no telling which values the operator chose.
  bool isStored() const { return !record_.parameters.empty(); }

  Values changedDefaults(const Values& present) const {
    Values changes;
    for (const Parameter& parameter : target_.schema.parameters) {
      if (!materializeEligible(parameter, target_.mode) ||
          paramHiddenForDeployment(parameter, evaluator_)) {
        continue;
      }
      auto stored = present.find(parameter.name);
      auto value = stored == present.end() ? addedDefault(parameter)
                                           : refreshedDefault(parameter, stored->second);
      if (value) changes[parameter.name] = *value;
    }
    return changes;
  }

  std::optional<Value> addedDefault(const Parameter& parameter) const {
    auto value = EvaluatedDefault(parameter, evaluator_);
    if (value) {
      launcherlog::Info("[Upgrade Reconcile] {}: adding missing parameter {} = ****",
                        target_.component, parameter.name);
    }
    return value;
  }

  std::optional<Value> refreshedDefault(const Parameter& parameter, const Value& stored) const {
    const Parameter* before = previous_.GetParameterByName(parameter.name);
    if (!isStored() || parameter.IsImmutable() || !before) return std::nullopt;
    auto old_default = EvaluatedDefault(*before, evaluator_);
    auto new_default = EvaluatedDefault(parameter, evaluator_);
    if (!old_default || !new_default) return std::nullopt;

    const bool untouched = reconcileValuesEqual(stored, *old_default) ||
                           reconcileValuesEqual(stored, before->default_value);
    if (!untouched || reconcileValuesEqual(stored, *new_default)) return std::nullopt;
    launcherlog::Info("[Upgrade Reconcile] {}: refreshing {} default **** -> ****",
                      target_.component, parameter.name);
    return new_default;
  }

  bool rebuild(Values parameters) {
    auto rebuilt = RebuildConfigFile(target_, std::move(parameters));
    if (!rebuilt) {
      launcherlog::Warn(
          "[Upgrade Reconcile] {}: config rebuild failed ({}); patching the copied config instead",
          target_.component, rebuilt.error());
      return false;
    }
    if (*rebuilt != record_.parameters || record_.HasPendingChanges()) store(*rebuilt);
    launcherlog::Info("[Upgrade Reconcile] {}: rebuilt configuration for upgrade to v{}",
                      target_.component, target_.schema.version);
    return true;
  }

  // What the operator has saved since `record_` was read is not in the file, so it stays pending.
  void store(Values parameters) {
    const auto stored = db_.GetDB().Transaction([&]() -> Result<void> {
      db::InstalledConfig latest = TRY(readRecord(db_));
      Values saved_since = latest.parameters;
      std::erase_if(saved_since, [&](const auto& entry) {
        const auto read = record_.parameters.find(entry.first);
        return read != record_.parameters.end() && read->second == entry.second;
      });
      std::erase_if(latest.pending_changes,
                    [&](const std::string& name) { return !saved_since.contains(name); });
      latest.parameters = merged(std::move(parameters), std::move(saved_since));
      latest.version = target_.schema.version;
      latest.last_modified = now_.Rfc3339();
      return db_.SetInstalledConfig(latest);
    });
    if (!stored) {
      launcherlog::Warn("[Upgrade Reconcile] {}: failed to persist reconciled installed_config: {}",
                        target_.component, stored.error());
    }
  }

  void apply(const Values& patch) const {
    if (auto applied = applyReconciledChanges(target_.schema, target_.dirs, patch); !applied) {
      launcherlog::Warn("[Upgrade Reconcile] {}: failed to apply changes to config file: {}",
                        target_.component, applied.error());
      return;
    }
    launcherlog::Info(
        "[Upgrade Reconcile] {}: applied {} configuration change(s) for upgrade to v{}",
        target_.component, patch.size(), target_.schema.version);
  }

  db::Database& db_;
  const Time now_;
  const ComponentSchema& previous_;
  const ConfigTarget target_;
  const db::InstalledConfig record_;
  const BindingEvaluator evaluator_{target_.state};
};

Result<ComponentSchema> loadForUpgrade(const std::string& component, std::string_view which,
                                       const std::string& software) {
  auto schema = ParseSchemaFromFile(schemaPath(software));
  if (!schema) {
    launcherlog::Warn(
        "[Upgrade Reconcile] {}: cannot load {} schema ({}): {}; skipping reconciliation",
        component, which, schemaPath(software), schema.error());
  }
  return schema;
}

}  // namespace

void ReconcileConfigForUpgrade(db::Database& db, const LauncherState& state, Time now,
                               const std::string& component, const std::string& previous_software,
                               const ComponentDirs& next) {
  auto schema = loadForUpgrade(component, "new", next.software);
  if (!schema) return;
  auto previous = loadForUpgrade(component, "previous", previous_software);
  if (!previous) return;

  auto record = readRecord(db);
  if (!record) {
    launcherlog::Warn("[Upgrade Reconcile] {}: failed to read installed_config: {}", component,
                      record.error());
    record = db::InstalledConfig();
  }
  if (!belongsTo(*record, component)) {
    launcherlog::Debug("[Upgrade Reconcile] {}: installed_config belongs to {}; skipping",
                       component, text::Quote(record->component));
    return;
  }
  const auto plan = GetProvisioningForComponent(Context(), db, component);
  Upgrade(db, now, *previous, {component, *schema, modeOf(*record), next, state, plan}, *record)
      .Run();
}

Result<bool> ReconcileMissingConstants(db::Database& db, const LauncherState& state,
                                       const std::string& component, const ComponentDirs& dirs) {
  auto schema = ParseSchemaFromFile(schemaPath(dirs.software));
  if (!schema) {
    launcherlog::Warn("[Config Heal] {}: cannot load schema ({}): {}; skipping", component,
                      schemaPath(dirs.software), schema.error());
    return false;
  }
  auto record = readRecord(db);
  const std::string mode =
      record && belongsTo(*record, component) ? modeOf(*record) : kModeBootstrap;
  const auto plan = GetProvisioningForComponent(Context(), db, component);
  const ConfigTarget target{component, *schema, mode, dirs, state, plan};

  const Values in_file = loadReconcileConfigFile(*schema, dirs);
  const Values constants = reconcileConstantParams(target, in_file);
  const Values missing = merged(constants, reconcileMemberNameParam(target, in_file));
  if (missing.empty()) return false;
  TRY(applyReconciledChanges(*schema, dirs, missing), "apply missing constants for {}", component);
  launcherlog::Info("[Config Heal] {}: added {} missing constant/special parameter(s)", component,
                    missing.size());
  return true;
}

}  // namespace tovak::setup
