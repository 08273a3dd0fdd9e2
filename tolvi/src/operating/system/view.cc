/*
 * Draws the system tab: a version line, and below it a panel that holds a busy line, the load
 * error or the rows of settings. The rows are built anew from the state on each draw, as plain
 * text, and then laid out one below the other at a fixed height. Drawing also writes to the
 * dashboard's state: the panel's header is appended to a list, and the area of each button is
 * stored under its row's index.
 */
#include "tolvi/src/operating/system/view.h"

#include "tolvi/src/ui/kit/kit.h"

namespace tovak::tolvi::operating::system {
namespace {

using namespace ui;

constexpr int kButtonWidth = 14;

// A row without a value is an action and shows only its button. The description owns its text
// because the one for the Web UI is composed at run time.
struct Setting {
  std::string_view title;
  std::optional<std::string> value;
  std::string_view button;
  std::string description;
};

// One source gives "Enabled (1 source)", none gives "Enabled (0 sources)". While SNMP is disabled
// the sources are not mentioned.
std::string snmp_summary(const OsSnmpConfig& snmp) {
  if (!snmp.enabled) return "Disabled";
  const size_t count = snmp.allowed_sources.size();
  return fmt::format("Enabled ({} source{})", count, count == 1 ? "" : "s");
}

// By SystemRow.
std::array<Setting, kSystemRows> settings_of(const AppState& app, const SystemTabState& state) {
  const auto or_not_set = [](const std::string& value) {
    return value.empty() ? "Not set" : value;
  };
  // The explicit std::string gives both branches one type, as a string_view does not turn into a
  // string by itself.
  const std::string web_ui_access =
      state.restrict_web_ui ? "Requires an SSH TCP tunnel: " + app.web_ui_ssh_tunnel_command()
                            : std::string(kWebUiExposed);
  // Keep these in the order of SystemRow: render_rows compares the index with selected_row and
  // stores the button areas by it. With too few entries the array would still compile and end in
  // blank rows.
  return {{
      {"Reboot", std::nullopt, "Reboot Appliance", "Reboots the appliance."},
      {"Shutdown", std::nullopt, "Shutdown Appliance", "Powers off the appliance."},
      {"Keyboard Layout", or_not_set(state.loaded_keyboard_layout), "Change",
       "Configure keyboard layout."},
      {"Timezone", or_not_set(state.loaded_timezone), "Change", "Configure Timezone."},
      {"SSH Port", std::to_string(state.ssh_port), "Change",
       "Port the SSH break-glass service listens on."},
      {"Web UI", state.restrict_web_ui ? "Disabled" : "Enabled", "Change", web_ui_access},
      {"SNMP", snmp_summary(state.snmp), "Change", "SNMPv3 read-only, allowlisted NMS only."},
      {"Admin Password", std::nullopt, "Change Password",
       "Configure tovak-admin user password (used for SSH and TTY2)."},
  }};
}

void render_row_separator(Buffer& frame, Rect row) { render_divider(frame, row.row(0)); }

void render_readonly_value(Buffer& frame, Rect area, std::string_view value) {
  const Rect inner = render_box(frame, area, theme::border()).inset(1);
  draw_line(frame, inner, {ellipsize(value, inner.width), theme::text_primary()});
}

// Returns the button's area.
Rect render_setting(Buffer& frame, Rect row, const Setting& setting, ButtonLook look) {
  const auto [label, control, description] = setting_columns(row);
  // The height is measured at the width used for wrapping, so that a text of several lines is
  // centred as one block.
  const auto draw_centered = [&](Rect area, std::string_view text, Style style) {
    draw_wrapped(frame, area.centered(area.width, wrapped_height(text, area.width)), text, style);
  };
  render_row_separator(frame, row);
  draw_centered(label, setting.title, theme::text_primary());
  draw_centered(description, setting.description, theme::subtitle());

  // For a row without a value: "Reboot Appliance" has 16 characters and gets a button 20 wide.
  Rect button = control.columns(0, text_width(setting.button) + 4);
  if (setting.value) {
    // The box's minimum of 12, the gap and the button's 14 add up to 27, so the gap is dropped in
    // a control column narrower than 28.
    const auto parts = split_columns(control.columns(0, 48), {Min(12), Length(kButtonWidth)},
                                     control.width >= 28 ? 1 : 0);
    render_readonly_value(frame, parts[0], *setting.value);
    button = parts[1];
  }
  render_button_ex(frame, button, setting.button, look);
  return button;
}

void render_rows(Buffer& frame, Rect area, const AppState& app, SystemTabState& state) {
  const auto settings = settings_of(app, state);
  // Each step cuts the row just drawn off the top of the area. While the state is busy, every
  // button is disabled, but the selected row keeps its focus mark.
  for (size_t i = 0; i < settings.size(); ++i, area = area.rows(kSettingHeight)) {
    state.areas.row_buttons[i] =
        render_setting(frame, area.rows(0, kSettingHeight), settings[i],
                       {.disabled = state.busy, .focused = i == state.selected_row});
  }
}

}  // namespace

void render_system_tab(Buffer& frame, Rect area, const AppState& app, OperatingState& dashboard) {
  // On this early return the button areas keep the values of the last full draw.
  if (render_too_small(frame, area, 70, 39)) return;
  SystemTabState& state = dashboard.system;
  render_version_line(frame, area, dashboard.overview, app.is_appliance);

  // The panel takes 38 rows. With the version line above it that makes 39, the minimum asked for
  // above, and from 40 on there is room for a blank row between them.
  const PreservedPanelHeader panel{"System Controls", area.rows(area.height >= 40 ? 2 : 1, 38)};
  dashboard.preserved_panel_headers.push_back(panel);
  const Rect content = render_panel_shell(frame, panel.area, panel.title);
  // Rows are shown only with what vozida holds.
  if (state.loading || (!state.loaded && !state.error_text)) {
    render_busy(frame, content, app.spinner, "Loading system configuration...");
  } else if (state.error_text) {
    // An error also hides rows that were loaded earlier. It starts near the middle: in 36 rows, at
    // row 17.
    draw_wrapped(frame, content.rows((content.height - 1) / 2),
                 fmt::format("{} {}", symbols::warning_icon(), *state.error_text),
                 theme::error_color(), Align::kCenter);
  } else {
    render_rows(frame, content, app, state);
  }
}

}  // namespace tovak::tolvi::operating::system
