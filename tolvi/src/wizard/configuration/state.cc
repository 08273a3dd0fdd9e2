#include "tolvi/src/wizard/configuration/state.h"

#include <algorithm>

#include "tolvi/src/api/structs/value.h"

namespace tovak::tolvi::wizard {
namespace {

void for_each_field(auto& categories, auto visit) {
  for (auto& category : categories) {
    for (auto& area : category.areas) std::ranges::for_each(area.fields, visit);
  }
}

// The well-known areas come first, and the others as they are met.
std::vector<AreaState> advanced_areas(const std::vector<ConfigParameterResponse>& parameters) {
  std::vector<AreaState> areas = {
      {.name = "Security"}, {.name = "Network"}, {.name = "Performance"}, {.name = "Logging"}};
  for (const ConfigParameterResponse& parameter : parameters) {
    const std::optional name = parameter.area.value_or("Other");
    auto area = std::ranges::find(areas, name, &AreaState::name);
    if (area == areas.end()) area = areas.insert(area, AreaState{.name = name});
    area->fields.emplace_back(parameter);
  }
  std::erase_if(areas, [](const AreaState& area) { return area.fields.empty(); });
  return areas;
}

std::vector<CategoryState> build_categories(const ConfigEvaluationResponse& response) {
  AreaState basic;
  AreaState preconfigured;
  for (const auto& parameter : response.standard) basic.fields.emplace_back(parameter);
  for (const auto& parameter : response.constant) {
    preconfigured.fields.push_back(FieldState::preconfigured(parameter));
  }

  std::vector<CategoryState> categories = {{"Basic Settings", {basic}, /*expanded=*/true}};
  if (!response.advanced.empty()) {
    categories.push_back({"Advanced Settings", advanced_areas(response.advanced)});
  }
  if (!response.constant.empty()) {
    categories.push_back({"Pre-configured", {preconfigured}, /*expanded=*/true});
  }
  return categories;
}

void apply_cluster_values(FieldState& field, const ConfigEvaluationResponse& response) {
  const std::string& name = field.param.name;
  const auto names_it = [&](const auto& table) { return table && table->contains(name); };
  if (field.read_only()) return;
  if (names_it(response.locked_by_cluster)) {
    field.apply(response.locked_by_cluster->at(name));
    field.locked = true;
    return;
  }
  if (names_it(response.inherited)) {
    field.apply(value_text(response.inherited->at(name), field.type));
    field.inherited = true;
  }
  if (names_it(response.warnings)) field.warning = response.warnings->at(name);
}

}  // namespace

void ConfigurationState::load_from_evaluation(const ConfigEvaluationResponse& response) {
  categories = build_categories(response);
  for_each_field(categories, [&](FieldState& field) { apply_cluster_values(field, response); });
  evaluation.emplace(to_json_value(response));
  has_inherited = response.inherited && !response.inherited->empty();
  focused_row = 1;
  rebuild_view();
}

void ConfigurationState::clear() {
  loading.end();
  *this = {};
}

void ConfigurationState::apply_config_values(const std::map<std::string, json::Value>& saved) {
  for_each_field(categories, [&](FieldState& field) {
    const auto value = saved.find(field.param.name);
    if (value != saved.end()) field.apply(value_text(value->second, field.type));
  });
}

void ConfigurationState::apply_inherited_from_provisioning(
    const std::map<std::string, std::string>& configs) {
  for_each_field(categories, [&](FieldState& field) {
    const auto value = configs.find(field.param.name);
    if (value == configs.end() || !field.editable()) return;
    field.apply(value->second);
    field.inherited = true;
  });
}

void ConfigurationState::validate_all() {
  all_valid = true;
  for_each_field(categories, [&](FieldState& field) {
    field.validate();
    if (field.error) all_valid = false;
  });
}

std::map<std::string, json::Value> ConfigurationState::values() const {
  std::map<std::string, json::Value> values;
  for_each_field(categories, [&](const FieldState& field) {
    if (auto value = field.saved_value()) values[field.param.name] = *std::move(value);
  });
  return values;
}

FieldState* ConfigurationState::current_field() {
  return focused_row < rows.size() ? rows[focused_row].field : nullptr;
}

bool ConfigurationState::has_field_to_submit_from() const {
  bool found = false;
  for_each_field(categories,
                 [&](const FieldState& field) { found |= field.text_input || !field.editable(); });
  return found;
}

void ConfigurationState::move_focus(bool forward, bool wrap) {
  if (rows.size() < 2) return;
  const size_t last = rows.size() - 1;
  if (forward ? focused_row < last : focused_row > 1) {
    focused_row += forward ? 1 : -1;
  } else if (wrap) {
    focused_row = forward ? 1 : last;
  }
  scroll_to_focus();
}

void ConfigurationState::scroll_to_focus() {
  const size_t page = std::max(visible_height / kFieldRows, 1);
  if (focused_row < scroll_offset) scroll_offset = focused_row;
  if (focused_row >= scroll_offset + page) scroll_offset = focused_row - page + 1;
  // The title cannot take the focus, so it comes back with the first field.
  if (focused_row == 1 && page > 1) scroll_offset = 0;
}

void ConfigurationState::toggle_current() {
  if (focused_row >= rows.size()) return;
  const auto [category, area, field] = rows[focused_row];
  if (field) {
    if (field->editable() && field->type == ParamType::kBool) field->bool_value ^= true;
    return;
  }
  (area ? area->expanded : category->expanded) ^= true;
  rebuild_view();
}

void ConfigurationState::rebuild_view() {
  rows.clear();
  for (CategoryState& category : categories) {
    rows.push_back({&category});
    if (!category.expanded) continue;
    for (AreaState& area : category.areas) {
      if (area.name) rows.push_back({&category, &area});
      if (area.name && !area.expanded) continue;
      for (FieldState& field : area.fields) rows.push_back({&category, &area, &field});
    }
  }
  focused_row = std::min(focused_row, rows.size() - 1);
}

}  // namespace tovak::tolvi::wizard
