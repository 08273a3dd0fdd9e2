#include "tolvi/src/wizard/view.h"

#include "base/text/text.h"
#include "tolvi/src/wizard/configuration/step.h"

namespace tovak::tolvi::wizard::configuration {
namespace {

std::string subtitle(const ComponentSelectionState& choice) {
  std::vector<std::string> parts = {
      fmt::format("{} v{}", text::ToUpper(choice.components.current() ? choice.key() : "Unknown"),
                  choice.metadata ? choice.metadata->version : "?.?.?")};
  if (auto mode = choice.mode_name()) parts.push_back(*mode);
  if (auto profile = choice.profile_name()) parts.push_back(*profile);
  return text::Join(parts, " → ") + " — Configure your installation.";
}

std::string discreet(const FieldState& field, const std::string& value) {
  return field.type == ParamType::kPassword ? masked(value) : value;
}

Line label_line(const FieldState& field, bool focused) {
  const Style disabled = theme::text_disabled_color();
  Line line;
  if (field.locked && full_color()) {
    line.add("🔒 ", disabled);
  } else if (field.read_only()) {
    line.add("● ", disabled);
  } else if (field.inherited) {
    line.add("↓ ", theme::info_color());
  }
  if (!field.editable()) {
    // It has no input to show the focus, and Enter on it leaves the form.
    return line.add(field.label(), focused ? disabled.with(kUnderline) : disabled);
  }
  line.add(field.label(), focused ? theme::heading() : theme::text_primary());
  if (field.param.required == true) line.add(" *", theme::error_color());
  if (field.warning) line.add(" ⚠", theme::warning_color());
  return line;
}

Span info_text(const FieldState& field) {
  if (field.locked) return {"Locked by cluster", theme::text_disabled_color()};
  if (!field.warning) return {field.param.description.value_or(""), theme::text_muted_color()};
  return {fmt::format("Cluster: {} (local: {})", discreet(field, field.warning->cluster_value),
                      discreet(field, field.warning->local_value)),
          theme::warning_color()};
}

void render_locked_value(Buffer& frame, Rect box, const FieldState& field) {
  const std::string value = field.type == ParamType::kBool
                                ? (field.bool_value ? "Yes" : "No")
                                : discreet(field, field.get_current_value());
  // In a basic terminal the disabled text has the very colour of this background.
  const Color color = by_mode(theme::text_disabled_color(), theme::text_disabled_color(), kGray);
  draw_line(frame, render_box(frame, box, theme::border(), on(theme::bg_disabled())),
            {value, color});
}

void render_switch(Buffer& frame, Rect box, bool checked, bool focused) {
  if (full_color()) return render_checkbox(frame, box, "", checked, focused);
  draw_line(frame, box,
            {checked ? symbols::checkbox_checked() : symbols::checkbox_unchecked(),
             focused ? theme::success_color() : theme::text_muted_color()});
}

void render_text_input(Buffer& frame, Rect box, const FieldState& field, bool focused) {
  render_textarea_input_ex(
      frame, box, "", field.text_input->area,
      {.focused = focused, .masked = field.type == ParamType::kPassword, .error = field.error});
  const std::string_view unit = field.type == ParamType::kMinute   ? "minutes"
                                : field.type == ParamType::kSecond ? "seconds"
                                                                   : "";
  draw_line(frame, box.inset(1, 1), {unit, theme::text_muted_color()}, Align::kRight);
}

void render_field(Buffer& frame, Rect area, const FieldState& field, bool focused) {
  const auto [label, gap, input] = split_columns(area, {Percent(40), Length(2), Percent(60)});
  draw_line(frame, label, label_line(field, focused));
  const Span info = info_text(field);
  draw_wrapped(frame, label.rows(1), info.text, info.style);

  const Rect box = input.rows(0, 3);
  if (field.read_only()) {
    draw_wrapped(frame, box, field.get_current_value(), theme::text_muted_color());
  } else if (field.locked) {
    render_locked_value(frame, box, field);
  } else if (field.text_input) {
    render_text_input(frame, box, field, focused);
  } else if (field.select) {
    render_select_field(frame, box, field.select->items, field.select->selected, focused,
                        field.param.immutable == true);
  } else {
    render_switch(frame, box, field.bool_value, focused);
  }
}

void render_row(Buffer& frame, Rect area, const ViewRow& row, bool focused) {
  if (row.field) {
    return render_field(frame, area.columns(row.area->name ? 4 : 0), *row.field, focused);
  }
  if (row.area) {
    return render_area_header(frame, area.inset(2), *row.area->name, row.area->fields.size(),
                              row.area->expanded, focused);
  }
  size_t count = 0;
  for (const AreaState& part : row.category->areas) count += part.fields.size();
  render_accordion_header(frame, area, row.category->name, fmt::format("({} parameters)", count),
                          row.category->expanded, focused);
}

void render_scrollbar(Buffer& frame, Rect track, size_t rows, size_t offset) {
  if (track.empty()) return;
  const double lines = track.height;
  const int thumb = static_cast<int>(std::clamp(lines / rows * lines, 1.0, lines));
  const int start = static_cast<int>((lines - thumb) * offset / rows);
  frame.fill(track, symbols::bar_empty(), theme::text_muted_color());
  frame.fill(track.rows(start, thumb), symbols::bar_filled(), theme::text_muted_color());
}

void render_form(Buffer& frame, Rect area, ConfigurationState& form) {
  form.visible_height = area.height;
  form.scroll_to_focus();
  for (size_t index = form.scroll_offset; index < form.rows.size(); ++index) {
    const ViewRow& row = form.rows[index];
    const int height = row.field ? ConfigurationState::kFieldRows : index == 0 ? 2 : 3;
    const bool focused = index == form.focused_row;
    if (height > area.height && !focused) break;
    const Rect place = form.row_areas.emplace_back(area.rows(0, height));
    area = area.rows(height);
    if (index == 0) {
      draw_line(frame, place, {row.category->name, theme::heading()});
    } else {
      render_row(frame, place, row, focused);
    }
  }
}

void render_config_content(Buffer& frame, const StepLayout& layout, Wizard& wizard) {
  ConfigurationState& form = wizard.configuration;
  const Rect body = step_body(layout);
  form.row_areas.clear();
  if (form.loading) {
    render_spinner(frame, body, " Loading configuration parameters...", wizard.app.spinner);
  } else if (form.error) {
    draw_wrapped(frame, body, "✗ " + *form.error, theme::error_color());
  } else if (form.rows.empty()) {
    draw_line(frame, body, {"No configuration parameters", theme::text_muted_color()});
  } else {
    render_form(frame, body, form);
    if (form.rows.size() > 10) {
      const Rect track = layout.content.columns(layout.content.width - 1).inset(0, 1);
      render_scrollbar(frame, track, form.rows.size(), form.scroll_offset);
    } else if (form.scroll_offset + form.row_areas.size() < form.rows.size()) {
      frame.print(body.right(), body.bottom() - 1, symbols::more_below(), theme::subtitle());
    }
  }
}

}  // namespace

void render_configuration_step(Buffer& frame, Rect area, Wizard& wizard) {
  const StepLayout layout = compute_step_layout(area, {.content_min = 15});
  render_step_header(frame, layout, "Component Settings", subtitle(wizard.component));
  render_config_content(frame, layout, wizard);
}

}  // namespace tovak::tolvi::wizard::configuration
