/*
 * Draws the maintenance tab from the dashboard state: the versions on an appliance, the window
 * panel, an optional error line, the updates panel, and the confirmation on top. Each panel is
 * opened through render_preserved_panel, which notes its title and area in the dashboard, and
 * render_confirmation draws those headers again after it has dimmed the screen. The panels
 * therefore have to be drawn before the confirmation. The state is otherwise only read, except
 * that the confirmation stores where its two buttons lie.
 */
#include "tolvi/src/operating/maintenance/view.h"

#include "base/text/text.h"
#include "tolvi/src/operating/maintenance/schedule.h"
#include "tolvi/src/operating/texts.h"
#include "tolvi/src/ui/kit/kit.h"

namespace tovak::tolvi::operating::maintenance {
namespace {

using namespace ui;

// The narrow set has three columns, whose shares add up to 100 percent. The wide set has four, as
// many as the cells of each row built below.
constexpr UpdateColumns kUpdateColumns = {.narrow = {Percent(42), Percent(30), Percent(28)},
                                          .wide = {Percent(24), Percent(18), Min(20), Min(12)},
                                          .spacing = 3};

void render_loading(Buffer& frame, Rect area, SpinnerState spinner) {
  // Centres a block of 52 by 4. In an area of 100 by 30 it starts at column (100 - 52) / 2 = 24
  // and row 30 / 2 - 2 = 13.
  const Rect block = area.columns((area.width - 52) / 2, 52).rows(area.height / 2 - 2, 4);
  draw_line(frame, render_loading_block(frame, block, spinner),
            {"   Loading maintenance status...", theme::subtitle()});
}

void render_versions(Buffer& frame, Rect area, const MaintenanceTabState& state) {
  Line line;
  // A blank label would leave a version with nothing in front of it, so the pair is left out.
  if (!text::TrimSpace(state.component_label).empty()) {
    push_version_pair(line, state.component_label, state.component_version, theme::heading());
  }
  push_version_pair(line, "OS", state.os_image_version, theme::heading());
  push_version_pair(line, "Appliance", state.appliance_core_version, theme::heading());
  draw_line(frame, area, line);
}

Rect render_preserved_panel(Buffer& frame, Rect area, std::string_view title,
                            OperatingState& dashboard) {
  // Kept for render_confirmation, which has to draw the header again above the dimmed screen.
  dashboard.preserved_panel_headers.push_back({title, area});
  return render_panel_shell(frame, area, title);
}

std::string window_text(const MaintenanceTabState& state) {
  // Comes first, so that a status still unknown shows as a dash and not as "Disabled".
  if (!state.loaded) return dash();
  if (!state.schedule_enabled) return "Disabled";
  return state.schedule.empty() ? "Enabled, no window configured"
                                : schedule_summary(state.schedule);
}

// At the top of the area. Returns the rows it took.
int render_window_panel(Buffer& frame, Rect area, std::string_view timezone,
                        OperatingState& dashboard, Time now) {
  const MaintenanceTabState& state = dashboard.maintenance;
  const bool scheduled = state.schedule_enabled && !state.schedule.empty();
  const auto local =
      scheduled ? schedule_local_summary(state.schedule, timezone, now) : std::nullopt;
  // The local time can make the text too long for one row, so it gets a second one to wrap into.
  const int text_rows = local ? 2 : 1;
  // The panel grows with its text. Without a schedule and at 64 columns or more it has 7 rows;
  // with a schedule, a local time and a width of 60 it has 7 + 2 + 1 = 10. The last one gives the
  // hint below room to wrap.
  const Rect panel = area.rows(0, 7 + (scheduled ? text_rows : 0) + (area.width < 64 ? 1 : 0));
  const Rect content = render_preserved_panel(frame, panel, "Maintenance", dashboard);

  Line window{{"Maintenance window: ", theme::heading()},
              {window_text(state), theme::text_primary()}};
  if (local) window.add(fmt::format(" ({})", *local), theme::text_muted_color());
  draw_paragraph(frame, content.rows(0, text_rows), {window}, {.wrap = Wrap::kWords});
  draw_wrapped(frame, content.rows(text_rows), "Use the web UI to change the maintenance window.",
               theme::text_muted_color());
  return panel.height;
}

void render_pending_updates(Buffer& frame, Rect area, const MaintenanceTabState& state) {
  std::vector<UpdateDisplayRow> rows;
  for (const PendingUpgradeInfo& upgrade : state.pending_upgrades) {
    rows.push_back({friendly_component(upgrade.component), non_empty(upgrade.version),
                    short_sha(upgrade.sha256), "Pending"});
  }
  render_updates_table(frame, area, rows, kUpdateColumns);
}

void render_appliance_upgrades(Buffer& frame, Rect area, const MaintenanceTabState& state) {
  // The caller comes here whenever the appliance is not idle, which can be before there is any
  // upgrade to list. A line of text then stands in for the table.
  if (state.appliance_upgrades.empty()) {
    draw_line(frame, area.middle_row(),
              {state.applying ? "Applying appliance updates..."
                              : "Apply now has been requested; waiting for the maintenance flow.",
               theme::text_muted_color()},
              Align::kCenter);
    return;
  }
  std::vector<UpdateDisplayRow> rows;
  for (const ApplianceUpgradeRow& upgrade : state.appliance_upgrades) {
    // A build id that is not blank wins over the checksum; both are shortened in the same way.
    const bool has_build = !text::TrimSpace(upgrade.build_id).empty();
    // Both conditions are needed: an upgrade that has left the pending phase shows the label of
    // its phase, even if apply_now is still set.
    const bool armed = upgrade.phase == "pending" && upgrade.apply_now;
    rows.push_back({friendly_component(upgrade.kind), non_empty(upgrade.version),
                    short_sha(has_build ? upgrade.build_id : upgrade.sha256),
                    armed ? "Pending now" : appliance_phase_label(upgrade.phase)});
  }
  render_updates_table(frame, area, rows, kUpdateColumns);
}

void render_updates_panel(Buffer& frame, Rect area, bool is_appliance, OperatingState& dashboard) {
  const MaintenanceTabState& state = dashboard.maintenance;
  const Rect content = render_preserved_panel(frame, area, "Available Updates", dashboard);
  // An appliance is judged by appliance_simple_idle and not by its list, so that a requested apply
  // without rows still reaches the waiting text.
  if (is_appliance ? state.appliance_simple_idle() : state.pending_upgrades.empty()) {
    // No rows is good news only if korvend has said so.
    if (state.loaded && !state.appliance_error) render_up_to_date_empty_state(frame, content);
  } else if (is_appliance) {
    render_appliance_upgrades(frame, content, state);
  } else {
    render_pending_updates(frame, content, state);
  }
}

void render_confirmation(Buffer& frame, OperatingState& dashboard) {
  MaintenanceTabState& state = dashboard.maintenance;
  // The order counts: dimming covers the whole tab, the headers are then drawn again over it, and
  // the card comes last so that it lies on top.
  render_modal_dim(frame);
  render_preserved_panel_headers(frame, dashboard.preserved_panel_headers);
  const Rect content = render_modal_card(frame, "Apply Appliance Updates", 8);
  if (content.width < 20 || content.height < 5) return;

  // The fixed parts take 2 + 2 + 3 = 7 rows, and the gap takes what is left, which keeps the
  // buttons at the bottom.
  auto [question, downtime, gap, buttons] =
      split_rows(content, {Length(2), Length(2), Min(0), Length(3)});
  const size_t count = state.pending_appliance_upgrade_count();
  draw_wrapped(
      frame, question,
      fmt::format("Apply {} pending appliance {}?", count, count == 1 ? "update" : "updates"),
      theme::subtitle());
  draw_wrapped(frame, downtime, "Expected downtime: a few minutes while services restart.",
               theme::text_muted_color());

  // The flexible first column pushes the buttons to the right. They take 12 + 2 + 14 = 28 columns,
  // so a width of 50 leaves 22 in front of them.
  auto [rest, cancel, between, apply] =
      split_columns(buttons, {Min(0), Length(12), Length(2), Length(14)});
  // One flag drives both buttons, so exactly one of them has the focus.
  render_button_ex(frame, cancel, "Cancel", {.focused = !state.confirm_apply_focused});
  render_button_ex(frame, apply, "Apply now",
                   {.primary = true, .focused = state.confirm_apply_focused});
  state.confirm_cancel_area = cancel;
  state.confirm_apply_area = apply;
}

}  // namespace

void render_maintenance_tab(Buffer& frame, Rect area, const AppState& app,
                            OperatingState& dashboard, Time now) {
  const MaintenanceTabState& state = dashboard.maintenance;
  if (area.width < 10 || area.height < 4) return;
  // Tested before the size check below, so a small area still shows that something is loading.
  if (state.loading) return render_loading(frame, area, app.spinner);
  if (render_too_small(frame, area, 28, 10)) return;

  if (app.is_appliance) {
    render_versions(frame, area, state);
    // One row for the versions and one blank row. Everything below counts from the shortened area.
    area = area.rows(2);
  }
  const int taken = render_window_panel(frame, area, app.timezone, dashboard, now);
  // Only one error fits, and that of the appliance goes first.
  if (const auto& error = state.appliance_error ? state.appliance_error : state.status_error) {
    // Held inside the area: if the panel took 10 rows of an area of 8, the error goes to row 7,
    // the last one.
    draw_line(frame, area.row(std::min(taken, area.height - 1)), error_line(*error));
  }
  // The two rows are set aside with or without an error, so the panel does not jump when one
  // appears or goes.
  render_updates_panel(frame, area.rows(taken + 2), app.is_appliance, dashboard);
  if (state.confirm_open) render_confirmation(frame, dashboard);
}

}  // namespace tovak::tolvi::operating::maintenance
