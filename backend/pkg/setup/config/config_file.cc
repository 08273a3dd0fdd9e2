/*
 * Turns a component's values into its environment file or native YAML mapping, and reads them
 * back. The schema's `config_file` decides format and path, and LocateConfigFile is where the
 * other functions ask for both. A full write replaces the content by the given values, whereas
 * applyReconciledChanges reads, merges and rewrites. Either way the complete text is built first
 * and handed to ReplaceConfigFile in one piece, so a value that cannot be formatted leaves the
 * file as it was. Nothing here locks, and a merge reads and writes in separate steps.
 */
#include "backend/pkg/setup/config/config_file.h"

#include <algorithm>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/config/environment.h"
#include "base/os/file.h"
#include "base/text/text.h"
#include "base/yaml/yaml.h"

namespace tovak::setup {
namespace {

using json::Value;

// Applies only when the file is created, as ReplaceConfigFile prefers the mode of a file that is
// already there.
constexpr mode_t kSecretFileMode = 0600;

// Sorting runs over whole lines, not names, so "A1=80" comes before "A=007": the character '1'
// sorts below '='. One value that FormatEnvironmentLine refuses fails the whole text. With no
// values the result is a lone line feed.
Result<std::string> formatEnvironment(const Values& env) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : env) lines.push_back(TRY(FormatEnvironmentLine(name, value)));
  std::ranges::sort(lines);
  return text::Join(lines, "\n") + "\n";
}

std::string formatNative(const Values& entries) { return yaml::Dump(json::ToValue(entries)); }

Result<void> makeParent(const std::string& path) {
  TRY(os::MkdirAll(os::Dir(path)), "failed to create config directory");
  return {};
}

// An explicit `config_key` beats another parameter's lower-cased name.
std::string nameForKey(const ComponentSchema& schema, const std::string& key) {
  auto owner = std::ranges::find(schema.parameters, key, &Parameter::config_key);
  // An empty key could match a parameter whose config_key is empty, so it is sent on to the
  // NativeKey search. A key that no parameter owns is returned as it is, which keeps foreign
  // entries under their own key.
  if (key.empty() || owner == schema.parameters.end()) {
    owner = std::ranges::find(schema.parameters, key, &Parameter::NativeKey);
  }
  return owner == schema.parameters.end() ? key : owner->name;
}

// Numbers lose their fraction before the unit is added, so 2.7 with "d" gives "2d". A text ending
// in a digit, such as "30", counts as lacking its unit, while "5m" has one and is returned
// unchanged.
Value formatReconcileTimeValue(const Value& value, std::string_view unit) {
  if (value.is_number()) return fmt::format("{}{}", coerceToInt(value), unit);
  auto text = json::AsString(value);
  if (text && (text->empty() || text::IsDigit(text->back()))) return text->append(unit);
  return value;
}

// The unit has to go in before the transform: 2.7 days with "<{value}>" becomes "2d" and then
// "<2d>". Afterwards the text would end in ">" and get no unit.
Value formatReconcileValue(const Value& value, const Parameter& parameter) {
  const std::string_view unit = TimeUnit(parameter.type);
  Value formatted = unit.empty() ? value : formatReconcileTimeValue(value, unit);
  if (!parameter.transform.empty()) formatted = applyTransform(formatted, parameter.transform);
  return formatted;
}

}  // namespace

// The checks cover the finished line, so a bad name is refused too. The messages give the name but
// not the value, which may be a password.
Result<std::string> FormatEnvironmentLine(const std::string& name, const Value& value) {
  std::string line = name + "=" + json::ToText(value);
  if (line.contains('\0')) return Fail("value of {} contains a NUL character", name);
  if (line.contains('\n')) {
    return Fail("value of {} contains a line break, which an environment file cannot hold", name);
  }
  return line;
}

Result<void> CheckConfigValues(const ComponentSchema& schema, const Values& values) {
  // A native file is YAML, which can write a line break inside a text, so these limits do not
  // apply.
  if (schema.orchestration.runtime.config_file) return {};
  for (const auto& [name, value] : values) {
    const Parameter* parameter = schema.GetParameterByName(name);
    if (!parameter) continue;
    // Converting and then transforming, as buildEnvMap does, makes the verdict match the later
    // write. The text "12\n3" for an integer passes, because only 12 is left of it.
    Value converted = ConvertForType(value, parameter->type);
    if (!parameter->transform.empty()) converted = applyTransform(converted, parameter->transform);
    TRY(FormatEnvironmentLine(name, converted));
  }
  return {};
}

Result<void> ReplaceConfigFile(const std::string& path, std::string_view content, mode_t mode) {
  // Replacing the link's own path would put a plain file where the link was, so the target is
  // resolved first. The path itself serves when it cannot be resolved, as for a file that does not
  // exist yet.
  const std::string target = os::RealPath(path).value_or(path);
  if (auto existing = os::Stat(target)) mode = existing->permissions();
  return os::ReplaceFile(target, content, {.mode = mode});
}

Values ParseEnvironment(std::string_view content) {
  Values env;
  for (std::string_view line : text::Lines(content)) {
    line = text::TrimSpace(line);
    // The cut is at the first "=", so "FROZEN=a=b" gives FROZEN the value "a=b". If a name occurs
    // twice, the later line wins.
    auto halves = text::Cut(line, "=");
    if (halves && !line.starts_with('#')) env[std::string(halves->first)] = halves->second;
  }
  return env;
}

std::string expandReconcileConfigPath(const ComponentSchema& schema, const ComponentDirs& dirs) {
  const auto& native = schema.orchestration.runtime.config_file;
  return native ? dirs.Expand(native->path) : os::Join(dirs.software, "bin/.launcher.env");
}

ConfigFileLocation LocateConfigFile(const ComponentSchema& schema, const ComponentDirs& dirs) {
  const bool native = schema.orchestration.runtime.config_file.has_value();
  return {native ? ConfigFormat::kNative : ConfigFormat::kEnvironment,
          expandReconcileConfigPath(schema, dirs)};
}

Result<void> WriteConfigFile(const ComponentSchema& schema, const Values& env,
                             const ComponentDirs& dirs) {
  const auto [format, path] = LocateConfigFile(schema, dirs);
  return format == ConfigFormat::kNative ? writeNativeConfig(schema, env, path)
                                         : writeEnvFile(path, env);
}

Result<void> writeEnvFile(const std::string& path, const Values& env) {
  const std::string content = TRY(formatEnvironment(env));
  TRY(ReplaceConfigFile(path, content, kSecretFileMode), "failed to write environment file {}",
      path);

  // Only the names are collected for the log, since the values may be secrets.
  Value names = Value::array();
  for (const auto& [name, value] : env) names.push_back(name);
  launcherlog::Info("[Install] Wrote {} environment variables to {}", env.size(), path);
  launcherlog::Debug("[Install] Final env map keys: {}", json::ToText(names));
  return {};
}

Result<void> writeNativeConfig(const ComponentSchema& schema, const Values& env,
                               const std::string& path) {
  Values entries;
  for (const auto& [name, value] : env) {
    if (const Parameter* parameter = schema.GetParameterByName(name)) {
      launcherlog::Debug("[Install] Mapping {} to config key {}", name, parameter->NativeKey());
      // The value keeps its JSON type, so an integer 80 is dumped as a bare number and the text
      // "007" in quotes.
      entries[parameter->NativeKey()] = value;
    } else {
      launcherlog::Debug("[Install] Skipping {} (not in schema, cannot map to config key)", name);
    }
  }
  TRY(makeParent(path));
  TRY(ReplaceConfigFile(path, formatNative(entries), kSecretFileMode),
      "failed to write native config file {}", path);
  launcherlog::Info("[Install] Wrote native config file with {} keys to {}", entries.size(), path);
  return {};
}

Result<Values> readConfigFile(const ConfigFileLocation& file) {
  auto content = os::ReadFile(file.path);
  // A missing file has to be told apart from an unreadable one. The first is an empty start; the
  // second must reach applyReconciledChanges as a failure, or its rewrite would drop entries it
  // could not see.
  if (os::IsNotExist(content)) return Values();
  if (!content) {
    launcherlog::Warn("[Upgrade Reconcile] failed to read config file {}: {}", file.path,
                      content.error());
    return Fail(content.error());
  }
  if (text::TrimSpace(*content).empty()) return Values();
  if (file.format == ConfigFormat::kEnvironment) return ParseEnvironment(*content);

  auto mapping = yaml::ParseMapping(*content);
  if (!mapping) {
    launcherlog::Warn("[Upgrade Reconcile] failed to parse config file {}: {}", file.path,
                      mapping.error());
    return Fail(mapping.error(), "parse {}", file.path);
  }
  return mapping->get<Values>();
}

Values loadReconcileConfigFile(const ComponentSchema& schema, const ComponentDirs& dirs) {
  const ConfigFileLocation file = LocateConfigFile(schema, dirs);
  Values entries = readConfigFile(file).value_or(Values());
  if (file.format == ConfigFormat::kEnvironment) return entries;
  Values by_name;
  // Translating keys to names lets callers compare by parameter name in either format:
  // `server.port` turns into the parameter that declares it as its config_key.
  for (auto& [key, value] : entries) by_name[nameForKey(schema, key)] = std::move(value);
  return by_name;
}

Result<void> applyReconciledChanges(const ComponentSchema& schema, const ComponentDirs& dirs,
                                    const Values& changes) {
  const ConfigFileLocation file = LocateConfigFile(schema, dirs);
  const bool native = file.format == ConfigFormat::kNative;
  // A read failure ends the call here, before anything is written, whereas loadReconcileConfigFile
  // goes on with an empty map.
  Values entries = TRY(readConfigFile(file));
  for (const auto& [name, value] : changes) {
    const Parameter* declared = schema.GetParameterByName(name);
    // A name unknown to the schema is still written. The bare Parameter lets NativeKey and
    // formatReconcileValue work on it as well.
    const Parameter parameter = declared ? *declared : Parameter{.name = name};
    // Only the changes are formatted. The other entries are kept as read, since applying a
    // transform again would wrap a "<2d>" a second time.
    entries[native ? parameter.NativeKey() : name] = formatReconcileValue(value, parameter);
  }

  const std::string content = native ? formatNative(entries) : TRY(formatEnvironment(entries));
  TRY(makeParent(file.path));
  TRY(ReplaceConfigFile(file.path, content, kSecretFileMode), "failed to write {} {}",
      native ? "native config" : "env file", file.path);
  return {};
}

}  // namespace tovak::setup
