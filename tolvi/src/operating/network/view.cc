/*
 * Draws the network tab: a version line, then a panel with either a busy indicator or the form.
 * The form is cut from the top of the panel downwards, with the DHCP row, one row per text
 * setting, the buttons and a status line. While drawing, the rows store the areas of their
 * controls and buttons in the state, which is where the mouse handler looks them up.
 */
#include "tolvi/src/operating/network/view.h"

#include "tolvi/src/ui/kit/kit.h"

namespace tovak::tolvi::operating::network {
namespace {

using namespace ui;

struct TextSetting {
  NetworkFocus field;
  std::string_view label, description, placeholder;
};

// The order here is the order on the screen, and move_focus steps through the fields in the same
// one. Only text fields may be listed, since each gets an input box.
constexpr TextSetting kTextSettings[] = {
    {NetworkFocus::kProxy, "Proxy", "Proxy address for outbound connections.",
     "http://proxy.example.com:8080 (optional)"},
    {NetworkFocus::kAddress, "IP Address", "IP address of this appliance.", "10.100.102.249/24"},
    {NetworkFocus::kGateway, "Gateway", "Default gateway.", "10.100.102.1"},
    {NetworkFocus::kDns, "DNS Servers", "Comma-separated DNS servers.",
     "10.100.102.190, 10.100.102.1"},
};

// All of a setting but its control, whose area it returns.
Rect render_setting_frame(Buffer& frame, Rect row, const Line& label,
                          std::string_view description) {
  const SettingColumns columns = setting_columns(row);
  render_separator(frame, row);
  draw_line(frame, columns.label.row(1), label);
  draw_wrapped(frame, columns.description.rows(0, 2), description, theme::text_muted_color());
  return columns.control;
}

void render_dhcp_row(Buffer& frame, Rect row, NetworkTabState& state) {
  const Rect control = render_setting_frame(frame, row, {"DHCP", theme::text_primary()},
                                            "Obtain IP address automatically.")
                           .row(1)
                           .columns(0, 40);
  const bool focused = state.focus == NetworkFocus::kDhcp;
  // Of the 40 columns the first box gets 16 and the second the other 24.
  auto [enabled, disabled] = split_columns(control, {Length(16), Min(14)});
  render_checkbox(frame, enabled, "Enabled", state.dhcp, focused);
  render_checkbox(frame, disabled, "Disabled", !state.dhcp, focused);
  // The whole control is one target, as a click on either box flips the setting.
  state.click_areas.controls[std::to_underlying(NetworkFocus::kDhcp)] = control;
}

void render_setting_row(Buffer& frame, Rect row, NetworkTabState& state,
                        const TextSetting& setting) {
  const bool editable = state.editable(setting.field);
  const Line label(setting.label, editable ? theme::text_primary() : theme::text_muted_color());
  const Rect box =
      render_setting_frame(frame, row, label,
                           editable ? setting.description : "Not editable while DHCP is enabled.")
          .columns(0, 48);

  Style border = theme::border();
  TextAreaLook look{.style = theme::card_style(),
                    .placeholder = setting.placeholder,
                    .placeholder_style = theme::text_muted_color()};
  // The lock is tested before the focus, so a locked field cannot look active. The cursor is set
  // just for the focused field.
  if (!editable) {
    border = theme::bg_disabled();
    look.style = theme::text_disabled_color();
  } else if (state.focus == setting.field) {
    border = theme::info_color();
    look.style = emph(look.style);
    look.cursor = Style().with(kReverse | kBlink);
  }
  state.input(setting.field)->area.draw(frame, render_box(frame, box, border), look);
  if (editable) state.click_areas.controls[std::to_underlying(setting.field)] = box;
}

void render_buttons(Buffer& frame, Rect row, NetworkTabState& state) {
  const auto look = [&](NetworkButton button) {
    return ButtonLook{
        .primary = button == NetworkButton::kApply,
        .disabled = !state.is_dirty(),
        .focused = state.focus == NetworkFocus::kButtons && state.selected_button == button};
  };
  NetworkTabState::Areas& areas = state.click_areas;
  // Apply covers columns 1 to 18 and Cancel starts at 21, which leaves a gap of two.
  areas.apply = row.rows(1).columns(1, 18);
  areas.cancel = row.rows(1).columns(21, 12);
  render_button_ex(frame, areas.apply, "Apply Changes", look(NetworkButton::kApply));
  render_button_ex(frame, areas.cancel, "Cancel", look(NetworkButton::kCancel));
}

void render_status_line(Buffer& frame, Rect row, const NetworkTabState& state) {
  draw_line(frame, row,
            state.error ? error_line(*state.error)
                        : Line(state.notice.value_or(""), theme::success_color()),
            Align::kCenter);
}

void render_form(Buffer& frame, Rect area, NetworkTabState& state) {
  const auto take = [&](int height) {
    // Cuts rows off the top: the area becomes what is left, and the first rows of the old one are
    // returned. With 30 rows, take(1) returns row 0 and leaves 29. The calls below must therefore
    // run in screen order.
    return std::exchange(area, area.rows(height)).rows(0, height);
  };
  render_dhcp_row(frame, take(kSettingHeight), state);
  for (const TextSetting& setting : kTextSettings) {
    render_setting_row(frame, take(kSettingHeight), state, setting);
  }
  render_separator(frame, take(1));
  render_buttons(frame, take(kSettingHeight), state);
  render_status_line(frame, take(1), state);
}

}  // namespace

void render_network_tab(Buffer& frame, Rect area, const AppState& app, OperatingState& dashboard) {
  // 34 rows are the two above the panel and the 32 of the panel at its tallest.
  if (render_too_small(frame, area, 70, 34)) return;
  NetworkTabState& state = dashboard.network;
  render_version_line(frame, area, dashboard.overview, app.is_appliance);

  // The panel gets one more row only when there is an error or a notice to show in it. While
  // loading, the busy indicator replaces the form and its status line.
  const bool with_status = !state.loading && (state.error || state.notice);
  const Rect content =
      render_panel_shell(frame, area.rows(2, with_status ? 32 : 31), "Network Settings");
  if (state.loading) {
    render_busy(frame, content, app.spinner, "Loading Vozida network settings");
  } else if (state.applying) {
    render_busy(frame, content, app.spinner, "Applying Vozida network settings");
  } else {
    render_form(frame, content, state);
  }
}

}  // namespace tovak::tolvi::operating::network
