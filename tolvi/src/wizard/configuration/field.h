// One setting of the component, as the form holds it.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvi/src/api/structs/evaluation.h"
#include "tolvi/src/framework/controllers.h"

namespace tovak::tolvi::wizard {

enum class ParamType : uint8_t { kString, kBool, kPassword, kInt, kMinute, kSecond, kSet };

// A text as it is, a set's list as "a, b", and anything else as JSON.
std::string value_text(const json::Value& value, ParamType type = ParamType::kString);
std::vector<std::string> parse_set_csv(std::string_view text);

// Its value lies in whichever of fixed_value, select and text_input it has, else in bool_value.
struct FieldState {
  explicit FieldState(ConfigParameterResponse parameter);
  // One that is only shown.
  static FieldState preconfigured(const ConfigParameterResponse& parameter);

  ConfigParameterResponse param;
  ParamType type;

  std::optional<std::string> fixed_value;
  std::optional<SelectableList<std::string>> select;
  std::optional<TextInput> text_input;
  bool bool_value = false;

  bool locked = false;     // By the cluster.
  bool inherited = false;  // From the cluster or the join plan.
  std::optional<ParamWarning> warning;
  std::optional<std::string> error;  // Of the last validation.

  const std::string& label() const { return param.prompt ? *param.prompt : param.name; }
  bool read_only() const { return fixed_value.has_value(); }
  bool editable() const { return !read_only() && !locked; }

  std::string get_current_value() const;
  // A list keeps its choice when the text is none of its options.
  void apply(std::string_view text);
  // In the type that korvend expects. None for a field that is empty or only shown.
  std::optional<json::Value> saved_value() const;
  void validate();
};

}  // namespace tovak::tolvi::wizard
