#include "backend/pkg/setup/schema/parameter.h"

#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::setup {
namespace {

using json::Member;
using json::Value;

// In the free-form parts of a schema, a key of the wrong kind counts as absent.
std::string textAt(const Value& map, std::string_view key) {
  return json::AsString(Member(map, key)).value_or("");
}

int64_t integerAt(const Value& map, std::string_view key) {
  return json::AsInt(Member(map, key)).value_or(0);
}

Value::array_t listAt(const Value& map, std::string_view key) {
  const Value& list = Member(map, key);
  return list.is_array() ? list.get<Value::array_t>() : Value::array_t();
}

// The entry for a mode; one that overrides nothing when there is none.
template <typename Config>
Config forMode(const std::map<std::string, Config>& overrides, const std::string& mode) {
  auto entry = overrides.find(mode);
  return entry == overrides.end() ? Config() : entry->second;
}

std::vector<ConditionalBinding> conditionalBindingsOf(const Value& map) {
  std::vector<ConditionalBinding> bindings;
  for (const Value& entry : listAt(map, "bindings")) {
    ConditionalBinding binding{textAt(entry, "binding"), textAt(entry, "condition")};
    if (!binding.binding.empty()) bindings.push_back(std::move(binding));
  }
  return bindings;
}

ProvisionedModeConfig provisionedConfigOf(const Value& map) {
  return {.binding = textAt(map, "binding"),
          .fallback = textAt(map, "fallback"),
          .warn = textAt(map, "warn"),
          .choice = textAt(map, "choice")};
}

std::optional<ModeOverride> modeOverrideOf(const Value& field) {
  const Value& overrides = Member(field, "mode_override");
  if (!overrides.is_object()) return std::nullopt;
  const Value& provisioned = Member(overrides, kModeProvisioned);
  if (!provisioned.is_object()) return ModeOverride{};
  return ModeOverride{provisionedConfigOf(provisioned)};
}

// The empty text unless `value` is an expression in braces. A path such as "{data}" looks like one.
std::string expressionIn(const Value& value) {
  const std::string text = json::AsString(value).value_or("");
  if (text.starts_with("{data}") || text.starts_with("{software}")) return "";
  return extractExpression(text).value_or("");
}

}  // namespace

std::optional<std::string> extractExpression(std::string_view text) {
  if (text.size() <= 2 || !text.starts_with('{') || !text.ends_with('}')) return std::nullopt;
  return std::string(text.substr(1, text.size() - 2));
}

std::string Unbraced(std::string_view text) {
  return extractExpression(text).value_or(std::string(text));
}

bool containsExpression(std::string_view text) {
  return text.find('}', text.find('{')) != std::string_view::npos;
}

bool HoldsPlaceholder(const Value& value) {
  return value.is_string() && containsExpression(value.get_ref<const std::string&>());
}

std::string ComponentDirs::Expand(std::string_view text) const {
  return text::ReplaceAll(text::ReplaceAll(text, "{data}", data), "{software}", software);
}

ComponentDirs ComponentDirs::Links(std::string_view component) const {
  return {os::Join(os::Dir(software), component), os::Join(os::Dir(data), component)};
}

std::string Parameter::GetCategoryForMode(const std::string& install_mode) const {
  std::string overridden = forMode(mode_override, install_mode).category;
  return overridden.empty() ? category : overridden;
}

Value Parameter::GetValueForMode(const std::string& install_mode) const {
  Value overridden = forMode(mode_override, install_mode).value;
  return overridden.is_null() ? value : overridden;
}

std::string Parameter::GetPromptForMode(const std::string& install_mode) const {
  std::string overridden = forMode(mode_override, install_mode).prompt;
  return overridden.empty() ? GetPrompt() : overridden;
}

std::string Parameter::GetPrompt() const {
  if (std::string inner = textAt(value, "prompt"); !inner.empty()) return inner;
  if (populate_with_prompt && !populate_with_prompt->prompt.empty()) {
    return populate_with_prompt->prompt;
  }
  return prompt.empty() ? name : prompt;
}

bool Parameter::ShouldPromptForMode(const std::string& install_mode) const {
  if (category == "hidden") return false;
  if (install_mode == kModeProvisioned) {
    if (auto config = GetProvisionedModeConfig()) return config->fallback == "prompt";
  } else if (install_mode != kModeBootstrap && !install_mode.empty()) {
    return false;
  }
  return GetPrompt() != name;
}

std::string Parameter::GetPopulateWithPromptCategoryForMode(const std::string& install_mode) const {
  if (!populate_with_prompt) return "";
  return forMode(populate_with_prompt->mode_override, install_mode).category;
}

std::vector<std::string> Parameter::GetOptions() const {
  std::vector<std::string> inner;
  for (const Value& option : listAt(value, "options")) {
    if (option.is_string()) inner.push_back(option.get<std::string>());
  }
  return inner.empty() ? options : inner;
}

std::optional<Validation> Parameter::GetValidation() const {
  const Value& rules = Member(value, "validation");
  Validation inner{.pattern = textAt(rules, "pattern"),
                   .min_length = integerAt(rules, "min_length"),
                   .max_length = integerAt(rules, "max_length"),
                   .min = integerAt(rules, "min"),
                   .max = integerAt(rules, "max"),
                   .message = textAt(rules, "message")};
  const bool has_limit = std::max({inner.min_length, inner.max_length, inner.min, inner.max}) > 0;
  if (has_limit || !inner.pattern.empty() || !inner.message.empty()) return inner;
  return validation;
}

std::optional<ModeOverride> Parameter::GetValueModeOverride() const {
  return modeOverrideOf(value);
}

std::optional<ModeOverride> Parameter::GetPopulateWithModeOverride() const {
  return modeOverrideOf(populate_with);
}

std::optional<ProvisionedModeConfig> Parameter::GetProvisionedModeConfig() const {
  if (Value own = forMode(mode_override, kModeProvisioned).value; own.is_object()) {
    ProvisionedModeConfig config = provisionedConfigOf(own);
    config.bindings = conditionalBindingsOf(own);
    return config;
  }
  for (const auto& inner : {GetValueModeOverride(), GetPopulateWithModeOverride()}) {
    if (inner && inner->provisioned) return inner->provisioned;
  }
  if (populate_with_prompt) {
    PromptModeConfig answer = forMode(populate_with_prompt->mode_override, kModeProvisioned);
    if (!answer.binding.empty() || !answer.fallback.empty()) {
      return ProvisionedModeConfig{.binding = answer.binding, .fallback = answer.fallback};
    }
  }
  if (std::string warn = textAt(value, "warn"); !warn.empty()) {
    return ProvisionedModeConfig{.binding = textAt(value, "binding"), .warn = warn};
  }
  return std::nullopt;
}

std::optional<PopulateWithMode> Parameter::GetPopulateWithForMode(
    const std::string& install_mode) const {
  if (auto plain = json::AsString(populate_with)) return PopulateWithMode{.binding = *plain};
  if (!populate_with.is_object()) return std::nullopt;
  auto inner = GetPopulateWithModeOverride();
  if (install_mode == kModeProvisioned && inner && inner->provisioned) {
    return PopulateWithMode{.binding = inner->provisioned->binding};
  }
  return PopulateWithMode{textAt(populate_with, "binding"), textAt(populate_with, "custom_ui")};
}

std::string Parameter::ProvisionedPromptBinding() const {
  if (!populate_with_prompt) return "";
  return forMode(populate_with_prompt->mode_override, kModeProvisioned).binding;
}

std::string Parameter::GetBindingForMode(const std::string& install_mode) const {
  auto config = install_mode == kModeProvisioned ? GetProvisionedModeConfig() : std::nullopt;
  return config && !config->binding.empty() ? config->binding : textAt(value, "binding");
}

std::vector<ConditionalBinding> Parameter::GetConditionalBindings() const {
  return conditionalBindingsOf(value);
}

std::optional<Binding> Parameter::ExtractBinding() const {
  Binding binding{.type = type, .description = description};
  if (!populate_with.is_null()) {
    binding.source = expressionIn(populate_with);
    if (type == "file") binding.file_path = json::AsString(value).value_or("");
  } else if (value.is_object()) {
    if (Member(value, "bindings").is_array()) {
      binding.conditional_bindings = GetConditionalBindings();
    } else {
      binding.source = expressionIn(Member(value, "binding"));
      binding.condition = expressionIn(Member(value, "condition"));
    }
    if (type == "file") binding.file_path = textAt(value, "file_path");
  } else {
    binding.source = expressionIn(value);
    binding.file_path = file_path;
  }
  if (binding.source.empty() && !binding.HasConditionalBindingsArray()) return std::nullopt;
  return binding;
}

std::string Parameter::GetDynamicDefaultExpression() const {
  return HasDynamicDefault() ? Unbraced(default_value.get<std::string>()) : "";
}

bool Parameter::IsImmutable() const {
  return immutable || (populate_with_prompt && populate_with_prompt->immutable);
}

bool Parameter::IsPassword() const {
  return type == "password" || (populate_with_prompt && populate_with_prompt->type == "password");
}

std::optional<std::string> Parameter::PathIn(const ComponentDirs& dirs) const {
  if (!IsPath() || !expressionIn(value).empty()) return std::nullopt;
  std::string path = dirs.Expand(json::AsString(value).value_or(""));
  if (path.empty()) return std::nullopt;
  return path;
}

std::optional<mode_t> Parameter::Permissions() const { return text::ToInt<uint32_t>(mode, 8); }

std::string Parameter::NativeKey() const {
  return config_key.empty() ? text::ToLower(name) : config_key;
}

std::optional<std::string> Parameter::ReadFileContent(const ComponentDirs& dirs) const {
  auto path = PathIn(dirs);
  if (type != "file" || !path) return std::nullopt;
  const std::string content = os::ReadFile(*path).value_or("");
  const std::string_view trimmed = text::TrimSpace(content);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace tovak::setup
