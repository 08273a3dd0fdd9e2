/*
 * Draws the installer from an InstallerState and changes nothing in it. draw_installer splits the
 * terminal into header, body, actions and key hints, puts a card in the body and hands its inside
 * to the function for the current screen. Dialogs come last, over the finished page. Each function
 * cuts its own rectangles from the one it is given, so the row counts in a function have to agree
 * with each other.
 */
#include "ferrow/src/ui/screens.h"

#include <algorithm>
#include <cmath>

#include "base/text/text.h"
#include "ferrow/src/log.h"
#include "ferrow/src/ui/widgets.h"

namespace tovak::ferrow::ui {
namespace {

constexpr int kButtonWidth = 14;
constexpr int kButtonHeight = 3;

void draw_title(Buffer& frame, Rect area, std::string_view title) {
  draw_line(frame, area, {title, bold_in_true_color(text_style())});
}

void draw_rule(Buffer& frame, Rect area) { frame.fill(area, rule_glyph(), divider_style()); }

void draw_header(Buffer& frame, Rect area) {
  frame.paint(area, {header_text(), brand()});
  // The sides take a quarter of the width, up to a cap: 80 columns give 20, 45 and 15, while 40
  // give 10, 20 and 10.
  const auto [logo, title, margin] = split_columns(
      area.middle_row(),
      {Length(std::min(area.width / 4, 20)), Min(1), Length(std::min(area.width / 4, 15))});
  draw_line(frame, logo, {" Tovak", bold_in_true_color(header_text())});
  draw_line(frame, title, {"Tovak Appliance Installer", bold_in_true_color(header_text())},
            Align::kCenter);
}

// Returns the area for the screen's body.
Rect draw_page_card(Buffer& frame, Rect body) {
  const Rect column = split_columns(body, {Percent(5), Min(1), Percent(5)})[1];
  const Rect area = split_rows(column, {Length(2), Min(1), Length(1)})[1];
  return panel(frame, area, card_style()).inset(2).rows(1);
}

// Cells follow the column order in draw_disk_table. Type, model and mount may be empty and then
// show a dash.
std::vector<Row> disk_table_rows(const std::vector<DiskInfo>& disks) {
  const auto or_dash = [](const std::string& text) { return text.empty() ? "-" : text; };
  std::vector<Row> rows;
  for (const DiskInfo& disk : disks) {
    rows.push_back({.cells = {disk.name, disk.size_text, or_dash(disk.device_type),
                              or_dash(disk.model), or_dash(disk.mount_text)}});
  }
  return rows;
}

// Inside the border, row 0 holds the headings, row 1 the rule and the disks start at row 2. That
// is why the scroll height is inner.height - 2 and header_gap is 1; the three must change
// together.
void draw_disk_table(Buffer& frame, Rect box, const InstallerState& state) {
  const Rect inner = panel(frame, box);
  draw_table(
      frame, inner, disk_table_rows(state.disks),
      {.columns = {Min(8), Length(10), Length(8), Min(12), Min(8)},
       .spacing = 2,
       .style = text_style(),
       .header = Row{{"Name", "Size", "Type", "Model", "Mount"}, bold_in_true_color(text_style())},
       .header_gap = 1,
       .first_row = centered_scroll(state.selected, state.disks.size(), inner.height - 2),
       .selected = state.selected,
       .selected_style = selected_row_style()});
  // Drawn after the table, into the row that header_gap left blank.
  draw_rule(frame, inner.row(1));
}

void draw_disk_warning(Buffer& frame, Rect area, const InstallerState& state) {
  // Needs four rows; with fewer it gives way entirely. The table above keeps its space.
  if (area.height <= 3) return;
  // The message takes the place of the usual warning, since both share one area. select_disk
  // clears it, so moving the selection brings the warning back.
  if (state.too_small_message) {
    message_box(frame, area, MessageKind::kError, "Disk Too Small", *state.too_small_message);
    return;
  }
  message_box(frame, area, MessageKind::kWarning, "Data Loss Warning",
              "The selected hard disk will be used for the Tovak Launcher installation. "
              "All existing partitions and data will be permanently lost.");
}

void draw_disks(Buffer& frame, Rect area, const InstallerState& state) {
  if (state.loading_disks) {
    draw_line(frame, panel(frame, area).middle_row().columns(0, 30),
              {{spinner_glyph(state.spinner), bold_in_true_color(accent())},
               {" Loading disks...", text_style()}});
  } else if (state.disk_error) {
    const Line line(fmt::format("{} {}", error_glyph(), *state.disk_error), danger());
    draw_paragraph(frame, panel(frame, area).inset(2).rows(1), {line}, {.wrap = Wrap::kWords});
  } else if (state.disks.empty()) {
    draw_wrapped(frame, area, "No disks found.", secondary_text());
  } else {
    // The four extra rows are two for the border, one for the headings and one for the rule: three
    // disks ask for seven rows. The warning starts one blank row below the box.
    const Rect box = area.rows(0, static_cast<int>(state.disks.size()) + 4);
    draw_disk_table(frame, box, state);
    draw_disk_warning(frame, area.rows(box.height + 1, 5), state);
  }
}

void draw_storage_selection(Buffer& frame, Rect area, const InstallerState& state) {
  const auto [title, description, rule, disks] =
      split_rows(area, {Length(2), Length(2), Length(1), Min(4)});
  draw_title(frame, title, "Storage Selection");
  draw_wrapped(frame, description,
               "Select the target disk for installation. "
               "All data on the selected disk will be erased.",
               secondary_text());
  draw_rule(frame, rule);
  draw_disks(frame, disks, state);
}

void draw_progress(Buffer& frame, Rect row, int completed) {
  // Of the 12 columns held back, two are the left margin and five the percentage, such as " 100%".
  // The max keeps a very narrow row from giving a negative width.
  const int width = std::max(row.width - 12, 0);
  // Multiplying first keeps the precision: 50 cells with a quarter of the steps done fill 50 * 1 /
  // 4 = 12, beside a label of 25%. The min means that the count of empty cells is never negative.
  const int filled = std::min(width * completed / kStepCount, width);
  // Outside full colour the empty glyph is a space, so the track shows only through its
  // background.
  const Style track = full_color() ? progress_style() : Style(secondary_text(), progress_track());
  const long percent = std::lround(100.0 * completed / kStepCount);
  draw_line(frame, row.columns(2),
            {{text::Repeat("█", filled), progress_style()},
             {text::Repeat(progress_empty_glyph(), width - filled), track},
             {fmt::format(" {:3}%", percent), bold_in_true_color(text_style())}});
}

// A waiting step is indented by two spaces, in place of a glyph and a space, so the labels line
// up. A step that is both completed and current gets the tick and still shows the last log text.
Line step_line(InstallStep step, const InstallerState& state) {
  const bool completed = std::ranges::count(state.completed_steps, step) > 0;
  const bool current = state.current_step == step;
  if (!completed && !current) return {fmt::format("  {}", label(step)), secondary_text()};

  Line line = completed ? Line(done_glyph(), success()) : Line(spinner_glyph(state.spinner));
  line.add(" ").add(label(step), text_style());
  if (current && !state.last_log.empty()) line.add(" - " + state.last_log, text_style());
  return line;
}

void draw_installing(Buffer& frame, Rect area, const InstallerState& state) {
  const auto [title, rule, rest] = split_rows(area, {Length(2), Length(1), Min(6)});
  draw_title(frame, title, "Installing Tovak Appliance");
  draw_rule(frame, rule);

  // Four more rows than steps: two for the border, one for the bar and one blank. Hence the steps
  // start at row 2 of the box.
  const Rect box = panel(frame, rest.rows(0, kStepCount + 4));
  if (box.height >= 2 && box.width >= 10) {
    draw_progress(frame, box.row(0), static_cast<int>(state.completed_steps.size()));
  }
  for (int i = 0; i < kStepCount; ++i) {
    // The cast relies on the InstallStep values running from 0 to kStepCount - 1 in the order to
    // be shown.
    draw_line(frame, box.row(i + 2).inset(2), step_line(static_cast<InstallStep>(i), state));
  }
}

void draw_failed(Buffer& frame, Rect area, const InstallerState& state) {
  const auto [title, rule, rest] = split_rows(area, {Length(2), Length(1), Min(4)});
  draw_title(frame, title, "Installation Failed");
  draw_rule(frame, rule);
  if (!state.failure) return;
  message_box(frame, rest.rows(0, 8), MessageKind::kError, "Error",
              fmt::format("Failed during: {}\n\n{}\n\nCheck {} for details.",
                          label(state.failure->step), state.failure->message, kLogPath));
}

void draw_retry_button(Buffer& frame, Rect actions) {
  const Rect row = split_columns(actions, {Percent(1), Min(0), Percent(1)})[1];
  // Flush right in the row. On a low screen the actions area has only two rows, and action_button
  // then puts the label in the first.
  action_button(frame, row.columns(row.width - kButtonWidth).rows(0, kButtonHeight), "Retry", true);
}

std::vector<KeyHint> key_hints(const InstallerState& state) {
  // The dialog takes the keys while it is open, so its hints replace those of the screen behind
  // it.
  if (state.confirming) return {{"←/→", "Choose action"}, {"Enter", "Activate"}, {"Esc", "Cancel"}};
  switch (state.screen) {
    case InstallScreen::kStorageSelection:
      return {{"↑/↓", "Select disk"}, {"Enter", "Install"}, {"Ctrl+C", "Quit"}};
    case InstallScreen::kInstallFailed:
      return {{"r", "Retry"}, {"q", "Quit"}};
    case InstallScreen::kInstalling:
      // No hints, because handle_key ignores keys during an installation.
      break;
  }
  return {};
}

// Returns the rows for the buttons. Where room is short they keep theirs, and the text gives up
// its blank line before any of its words.
Rect draw_dialog(Buffer& frame, std::string_view title, int rows, std::string_view statement,
                 std::string_view remark) {
  const Rect content = dialog_frame(frame, title, rows);
  // The frame is already drawn by now; only the text is left out, and the caller gets an empty
  // area.
  if (content.width < 10 || content.height < 4) return {};
  const Rect text = content.rows(0, content.height - kButtonHeight);
  const int used = draw_wrapped(frame, text, statement, emphasis_style(), Align::kCenter);
  // At 80 columns the content is 32 wide. The completion dialog has five text rows, and its two
  // texts wrap to two each: 2 + 2 < 5 leaves a blank line. The confirmation has four rows for 2 +
  // 2, so there the remark follows directly.
  const int gap = used + wrapped_height(remark, text.width) < text.height ? 1 : 0;
  draw_wrapped(frame, text.rows(used + gap), remark, secondary_text(), Align::kCenter);
  return content.rows(text.height);
}

// Should the selection ever lie outside the list, the dialog names no disk rather than a wrong one.
void draw_confirmation(Buffer& frame, const DiskInfo* disk, ConfirmChoice choice) {
  const std::string statement =
      disk ? "Tovak Appliance will be installed to /dev/" + disk->name : "";
  const Rect row = draw_dialog(frame, "Confirm Installation", 7, statement,
                               disk ? "All existing data on this disk will be erased" : "");
  // Two buttons of 14 and a gap of 2 make exactly 30 columns.
  const auto [cancel, install] = split_columns(row.centered(2 * kButtonWidth + 2, kButtonHeight),
                                               {Length(kButtonWidth), Length(kButtonWidth)}, 2);
  action_button(frame, cancel, "Cancel", choice == ConfirmChoice::kCancel);
  action_button(frame, install, "Install", choice == ConfirmChoice::kInstall);
}

void draw_completion(Buffer& frame) {
  const Rect row = draw_dialog(frame, "Installation Complete", 8,
                               "The Tovak Appliance was installed successfully.",
                               "Remove the installation medium, then press Enter to reboot.");
  action_button(frame, row.centered(16, kButtonHeight), "Reboot", true);
}

}  // namespace

void draw_installer(Buffer& frame, const InstallerState& state) {
  const Rect screen = frame.area();
  if (screen.width < 40 || screen.height < 10) {
    draw_line(frame, screen, {"Terminal too small. Please resize.", danger()}, Align::kCenter);
    return;
  }

  // Below 15 rows the actions and hints give up a row each to the card: 14 rows leave 14 - 3 - 2 -
  // 1 = 8 for the body, where the full sizes would leave 6.
  const bool low = screen.height < 15;
  const auto [header, body, actions, hints] =
      split_rows(screen, {Length(kHeaderRows), Min(3), Length(low ? 2 : 3), Length(low ? 1 : 2)});
  draw_header(frame, header);
  // Has to come before the card, which it would otherwise paint over.
  frame.paint(screen.rows(header.height), on(page()));

  const Rect content = draw_page_card(frame, body);
  switch (state.screen) {
    case InstallScreen::kStorageSelection:
      draw_storage_selection(frame, content, state);
      break;
    case InstallScreen::kInstalling:
      draw_installing(frame, content, state);
      break;
    case InstallScreen::kInstallFailed:
      draw_failed(frame, content, state);
      draw_retry_button(frame, actions);
      break;
  }
  const HintStyles hint_styles{bold_in_true_color(accent()), secondary_text(), secondary_text()};
  draw_line(frame, hints, hint_line(key_hints(state), hint_styles), Align::kCenter);

  // Last, because dialog_frame tints everything already drawn below the header.
  if (state.confirming) draw_confirmation(frame, state.selected_disk(), state.confirm_selection);
  if (state.finished) draw_completion(frame);
}

}  // namespace tovak::ferrow::ui
