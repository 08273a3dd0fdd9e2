#include "backend/cmd/korvend/daemon/api/parameters.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/bindings/materialize.h"
#include "backend/pkg/setup/config/config_file.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "base/text/text.h"
#include "base/yaml/yaml.h"

namespace tovak::daemon {
namespace {

using setup::Parameter;
using setup::Values;

bool isClusterScope(const Parameter& parameter) { return parameter.scope == "cluster"; }

OperationsParameter describe(const Parameter& parameter, const std::string& mode) {
  OperationsParameter shown{.name = parameter.name,
                            .prompt = parameter.GetPromptForMode(mode),
                            .description = parameter.description,
                            .type = parameter.type,
                            .area = parameter.area,
                            .scope = parameter.scope,
                            .options = parameter.GetOptions(),
                            .validation = parameter.GetValidation(),
                            .items = parameter.items,
                            .format = parameter.format,
                            .immutable = parameter.immutable};
  if (const auto& prompt = parameter.populate_with_prompt) {
    shown.prompt = prompt->prompt;
    shown.type = prompt->type;
    shown.immutable = prompt->immutable;
    if (prompt->validation) shown.validation = prompt->validation;
  }
  return shown;
}

std::string plainText(const json::Value& value) {
  if (const auto number = json::AsNumber(value)) return text::FormatFloat(*number);
  return json::ToText(value);
}

}  // namespace

OperationsConfigResponse ListParameters(const setup::ComponentSchema& schema,
                                        const std::string& mode, const Values& current,
                                        const setup::ComponentDirs& dirs,
                                        const setup::BindingEvaluator& evaluator) {
  OperationsConfigResponse list{.component = schema.component, .version = schema.version};
  for (const Parameter& parameter : schema.parameters) {
    const std::string category = setup::effectiveEditCategory(parameter, mode);
    if (isClusterScope(parameter) || (category != "standard" && category != "advanced")) continue;

    OperationsParameter shown = describe(parameter, mode);
    if (parameter.reread) {
      const auto content = parameter.ReadFileContent(dirs);
      shown.value = content ? json::Value(*content) : ValueOf(current, parameter.name);
    } else {
      shown.default_value = setup::EvaluatedDefault(parameter, evaluator).value_or(nullptr);
      shown.value =
          current.contains(parameter.name) ? current.at(parameter.name) : shown.default_value;
    }
    if (parameter.IsPassword() && !shown.value.is_null() && shown.value != "") shown.value = kMask;
    (category == "standard" ? list.standard : list.advanced).push_back(std::move(shown));
  }
  return list;
}

Values ParametersFromFiles(const setup::ComponentSchema& schema, const setup::ComponentDirs& dirs) {
  const auto& native = schema.orchestration.runtime.config_file;
  if (!native || native->path.empty()) {
    Values values = loadCurrentConfig(os::Join(dirs.software, "bin/.launcher.env"));
    if (values.empty()) values = loadCurrentConfig(os::Join(dirs.data, "config.yaml"));
    launcherlog::Info("[Operations API] Using fallback: env file ({} parameters)", values.size());
    return values;
  }

  std::map<std::string, std::string> name_of_key;
  for (const Parameter& parameter : schema.parameters) {
    if (!parameter.config_key.empty()) name_of_key[parameter.config_key] = parameter.name;
  }
  const std::string path = dirs.Expand(native->path);
  Values values;
  for (const auto& [key, value] : loadCurrentConfig(path)) {
    values[name_of_key.contains(key) ? name_of_key[key] : key] = value;
  }
  launcherlog::Info("[Operations API] Using fallback: native config {} ({} parameters)", path,
                    values.size());
  return values;
}

Values loadCurrentConfig(const std::string& path) {
  const auto content = os::ReadFile(path);
  if (!content) {
    if (!os::IsNotExist(content)) {
      launcherlog::Warn("[Operations API] failed to read config file {}: {}", path,
                        content.error());
    }
    return {};
  }
  const std::string_view trimmed = text::TrimSpace(*content);
  if (trimmed.substr(0, trimmed.find('\n')).contains('=')) return setup::ParseEnvironment(trimmed);

  const auto mapping = yaml::ParseMapping(*content);
  if (!mapping) {
    launcherlog::Warn("[Operations API] failed to parse config file {}: {}", path, mapping.error());
    return {};
  }
  Values values;
  for (const auto& entry : mapping->items()) values[entry.key()] = entry.value();
  return values;
}

Result<void> CheckEditable(const setup::ComponentSchema& schema, const Values& posted) {
  for (const Parameter& parameter : schema.parameters) {
    if (!posted.contains(parameter.name) || !parameter.IsImmutable()) continue;
    launcherlog::Warn("[Operations API] Rejected change to immutable parameter: {}",
                      parameter.name);
    return Fail("Parameter '{}' is immutable and cannot be changed", parameter.name);
  }
  for (const Parameter& parameter : schema.parameters) {
    if (!posted.contains(parameter.name) || !isClusterScope(parameter)) continue;
    launcherlog::Warn("[Operations API] Rejected change to cluster-scope parameter: {}",
                      parameter.name);
    return Fail("Parameter '{}' is cluster-scope and cannot be changed locally", parameter.name);
  }
  return {};
}

Values ChangedParameters(const setup::ComponentSchema& schema, const Values& stored,
                         Values posted) {
  std::erase_if(posted, [&](const auto& entry) {
    const auto& [name, value] = entry;
    const Parameter* parameter = schema.GetParameterByName(name);
    if (parameter && parameter->IsPassword() && value == kMask) return true;
    return stored.contains(name) && valuesEqual(stored.at(name), value);
  });
  return posted;
}

PendingChange DescribeChange(const setup::ComponentSchema& schema, const std::string& mode,
                             const std::string& name) {
  const Parameter* parameter = schema.GetParameterByName(name);
  return {name, parameter ? parameter->GetPromptForMode(mode) : name};
}

bool valuesEqual(const json::Value& a, const json::Value& b) {
  if (a.is_null() || b.is_null()) return a.is_null() == b.is_null();
  return plainText(json::Normalized(a)) == plainText(json::Normalized(b));
}

json::Value ValueOf(const Values& values, const std::string& name) {
  const auto found = values.find(name);
  return found == values.end() ? json::Value() : found->second;
}

}  // namespace tovak::daemon
