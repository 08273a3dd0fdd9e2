// The third step's form: categories hold areas, and areas hold fields.

#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "term/layout.h"
#include "tolvi/src/wizard/configuration/field.h"
#include "tolvi/src/wizard/request.h"

namespace tovak::tolvi::wizard {

struct AreaState {
  std::optional<std::string> name;  // Without one it has no header, and is always open.
  std::vector<FieldState> fields;
  bool expanded = false;
};

struct CategoryState {
  std::string name;
  std::vector<AreaState> areas;
  bool expanded = false;
};

// A visible row: the header of a category or of an area, or a field. It points into `categories`.
struct ViewRow {
  CategoryState* category;
  AreaState* area = nullptr;
  FieldState* field = nullptr;
};

struct ConfigurationState {
  static constexpr int kFieldRows = 4;  // No row is higher.

  ConfigurationState() = default;
  ConfigurationState(const ConfigurationState&) = delete;
  ConfigurationState& operator=(ConfigurationState&&) = default;

  Request loading;
  std::optional<std::string> error;
  std::optional<json::Value> evaluation;  // What the form was built from, to be saved with it.
  bool has_inherited = false;
  bool all_valid = false;

  std::vector<CategoryState> categories;
  std::vector<ViewRow> rows;  // The first is the title of the basic settings.
  size_t focused_row = 0;
  size_t scroll_offset = 0;

  // As last drawn, from scroll_offset on.
  std::vector<term::Rect> row_areas;
  int visible_height = 0;

  // Replaces the form, and puts the focus on its first field.
  void load_from_evaluation(const ConfigEvaluationResponse& response);
  void clear();

  // These two pass over names that the form does not have.
  void apply_config_values(const std::map<std::string, json::Value>& saved);
  void apply_inherited_from_provisioning(const std::map<std::string, std::string>& configs);
  // Also the fields that are not shown.
  void validate_all();
  std::map<std::string, json::Value> values() const;

  // Null on a header.
  FieldState* current_field();
  // Whether there is a field on which Enter has nothing to do but leave the form.
  bool has_field_to_submit_from() const;

  // Scrolls along. The first row is skipped; at the ends the focus stays unless it may wrap.
  void move_focus(bool forward, bool wrap);
  void scroll_to_focus();
  // Opens or closes a header's section, or flips a switch.
  void toggle_current();

 private:
  void rebuild_view();
};

}  // namespace tovak::tolvi::wizard
