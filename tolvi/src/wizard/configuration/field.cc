#include "tolvi/src/wizard/configuration/field.h"

#include "base/text/regex.h"
#include "base/text/text.h"

namespace tovak::tolvi::wizard {
namespace {

using enum ParamType;

constexpr size_t kDefaultMaxLength = 16384;

ParamType type_named(std::string_view name) {
  constexpr std::pair<std::string_view, ParamType> kTypes[] = {
      {"bool", kBool},   {"boolean", kBool},  {"password", kPassword}, {"int", kInt},
      {"integer", kInt}, {"minute", kMinute}, {"second", kSecond},     {"set", kSet}};
  for (const auto& [candidate, type] : kTypes) {
    if (text::EqualFold(candidate, name)) return type;
  }
  return kString;
}

std::string set_array_to_csv(const json::Value& items) {
  std::vector<std::string> texts;
  for (const json::Value& item : items) texts.push_back(value_text(item));
  return text::Join(texts, ", ");
}

std::optional<std::string> default_text(const ConfigParameterResponse& param, ParamType type) {
  if (!param.default_value || param.default_value->is_null()) return std::nullopt;
  return value_text(*param.default_value, type);
}

std::optional<int64_t> number_in(std::string_view text, ParamType type) {
  const bool numeric = type == kInt || type == kMinute || type == kSecond;
  return numeric ? text::ToInt<int64_t>(text) : std::nullopt;
}

// The first rule that one of the items breaks. Lengths count bytes.
std::optional<std::string> broken_rule(const std::vector<std::string>& items, ParamType type,
                                       const ParamValidation& rules) {
  const auto pattern = rules.pattern.transform(text::Regex::Compile);
  const auto say = [&](std::string usual) { return rules.message.value_or(std::move(usual)); };
  for (const std::string& item : items) {
    if (rules.min_length && item.size() < *rules.min_length) {
      return say(fmt::format("Minimum length is {} characters", *rules.min_length));
    }
    if (rules.max_length && item.size() > *rules.max_length) {
      return say(fmt::format("Maximum length is {} characters", *rules.max_length));
    }
    if (pattern && !pattern->has_value()) return "Invalid format";
    if (pattern && !pattern->value().Matches(item)) return say("Invalid format");

    const auto number = number_in(item, type);
    if (number && rules.min && *number < *rules.min) {
      return say(fmt::format("Minimum value is {}", *rules.min));
    }
    if (number && rules.max && *number > *rules.max) {
      return say(fmt::format("Maximum value is {}", *rules.max));
    }
  }
  return std::nullopt;
}

}  // namespace

std::string value_text(const json::Value& value, ParamType type) {
  if (type == kSet && value.is_array()) return set_array_to_csv(value);
  return value.is_string() ? value.get<std::string>() : json::Dump(value);
}

std::vector<std::string> parse_set_csv(std::string_view text) {
  std::vector<std::string> items;
  for (std::string_view piece : text::Split(text, ",")) {
    if (const auto item = text::TrimSpace(piece); !item.empty()) items.emplace_back(item);
  }
  return items;
}

FieldState::FieldState(ConfigParameterResponse parameter)
    : param(std::move(parameter)), type(type_named(param.type)) {
  const auto initial = default_text(param, type);
  if (type == kBool) {
    bool_value = initial == "true";
    return;
  }
  if (param.options && !param.options->empty()) {
    select = {.items = *param.options, .horizontal = true};
  } else {
    const auto limit = param.validation.value_or(ParamValidation{}).max_length;
    text_input = {.max_len = limit ? *limit : kDefaultMaxLength};
  }
  if (initial) apply(*initial);
}

FieldState FieldState::preconfigured(const ConfigParameterResponse& parameter) {
  FieldState field({.name = parameter.prompt.value_or(parameter.name)});
  field.text_input.reset();
  field.fixed_value = default_text(parameter, kString).value_or("N/A");
  return field;
}

std::string FieldState::get_current_value() const {
  if (fixed_value) return *fixed_value;
  if (select) return *select->current();
  if (text_input) return text_input->text();
  return bool_value ? "true" : "false";
}

void FieldState::apply(std::string_view text) {
  if (type == kBool) bool_value = text == "1" || text::EqualFold(text, "true");
  if (select) select->select_first([&](const std::string& option) { return option == text; });
  if (text_input) text_input->set_text(text);
}

std::optional<json::Value> FieldState::saved_value() const {
  const std::string text = get_current_value();
  if (read_only() || text.empty()) return std::nullopt;
  if (type == kBool) return std::make_optional<json::Value>(bool_value);
  if (type == kSet && text_input) return std::make_optional<json::Value>(parse_set_csv(text));
  if (const auto number = number_in(text, type)) return std::make_optional<json::Value>(*number);
  return std::make_optional<json::Value>(text);
}

void FieldState::validate() {
  error.reset();
  if (read_only() || type == kBool) return;
  const std::string text = get_current_value();
  // The cluster's secrets come masked, and the rules are not about the mask.
  if ((locked || inherited) && text.contains("****")) return;
  if (text.empty()) {
    if (param.required == true) error = "This field is required";
  } else if (param.validation) {
    error = broken_rule(type == kSet ? parse_set_csv(text) : std::vector{text}, type,
                        *param.validation);
  }
}

}  // namespace tovak::tolvi::wizard
