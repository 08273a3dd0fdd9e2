/*
 * Draws the file import dialog in one of five forms: spinner, error, device list, file list or
 * preview. The drawing also writes to the state: the row areas and list offset of the current
 * frame, and a preview scroll cut back to the end of the text. Input handled after a frame can
 * thus rely on what that frame showed.
 */
#include "tolvi/src/app/file_import_modal.h"

#include "base/text/text.h"
#include "tolvi/src/ui/kit/kit.h"

namespace tovak::tolvi::ui {
namespace {

using enum FileImportStage;

constexpr int kContentHeight = 18;
constexpr int kTableHeading = 2;       // The column names and the rule under them.
constexpr size_t kBytesPerRow = 1024;  // Far more than a row of the preview shows.

std::string title_of(const FileImportState& state) {
  if (state.stage == kMediaList) return "Select Media Device";
  if (state.stage == kPreview) return "Preview File Content";
  return fmt::format("Select File {} {}", symbols::section_collapsed(), state.device_name);
}

// Whole units, rounded down: 1536 bytes give "1 KB", and one byte less than a mebibyte gives "1023
// KB".
std::string size_text(int64_t bytes) {
  if (bytes >= 1 << 20) return fmt::format("{} MB", bytes >> 20);
  if (bytes >= 1 << 10) return fmt::format("{} KB", bytes >> 10);
  return fmt::format("{} B", bytes);
}

// Shared by both lists. The scroll position is worked out anew from the selection at each frame,
// so the selected row stays in view after a resize as well.
void render_list(Buffer& frame, Rect area, FileImportState& state, const Lines& names,
                 std::vector<Constraint> columns, const std::vector<Row>& rows, size_t selected) {
  // Only the rows under the heading count: an area of 13 rows shows 11 entries.
  state.list_offset = centered_scroll(selected, rows.size(), area.rows(kTableHeading).height);
  state.row_areas = draw_table(frame, area, rows,
                               {.columns = std::move(columns),
                                .spacing = 2,
                                .style = theme::text_primary(),
                                .header = Row{names, theme::heading()},
                                .header_gap = 1,
                                .first_row = state.list_offset,
                                .selected = selected,
                                .selected_style = theme::list_selected()});
  // Goes into the gap that header_gap leaves under the column names, and so has to stay at row 1.
  render_divider(frame, area.row(1));
}

void render_media_list(Buffer& frame, Rect body, FileImportState& state) {
  draw_wrapped(frame, body.rows(0, 2),
               "Make sure an ISO image or a USB drive with your files is attached to the machine.",
               theme::text_muted_color());
  if (state.media.items.empty()) {
    draw_wrapped(frame, body.rows(2), "No media detected. Ensure USB or ISO is connected.",
                 theme::subtitle());
    return;
  }
  std::vector<Row> rows;
  for (const MediaDevice& device : state.media.items) {
    // Devices that are not available stay in the list, muted, so that row numbers match the
    // indices of the items.
    rows.push_back({{device.display_name, device.label.value_or("-"), device.size,
                     device.fstype.empty() ? "-" : device.fstype},
                    device.available ? theme::text_primary_color() : theme::text_muted_color()});
  }
  // The list starts under the two rows of advice and a blank one, and leaves another blank above
  // the key hints. The caller draws only with 5 content rows or more, one of them for the hints,
  // so body.height is at least 4 and the height here never negative.
  render_list(frame, body.rows(3, body.height - 4), state, {"Name", "Label", "Size", "Type"},
              {Min(10), Min(10), Length(10), Length(8)}, rows, state.media.selected);
}

void render_file_list(Buffer& frame, Rect body, FileImportState& state) {
  if (state.files.items.empty()) {
    draw_wrapped(frame, body, "No supported files found (.pem, .crt, .cer, .key, .txt).",
                 theme::subtitle());
    return;
  }
  std::vector<Row> rows;
  for (const MediaFile& file : state.files.items) {
    rows.push_back({.cells = {Line(file.path), Line(size_text(file.size))}});
  }
  render_list(frame, body, state, {Line("File"), Line("Size")}, {Min(20), Length(10)}, rows,
              state.files.selected);
}

// Wraps only as much of the text as the box can reach: a file may hold a mebibyte.
void render_preview(Buffer& frame, Rect body, FileImportState& state) {
  draw_line(frame, body, {state.path, theme::text_muted_color()});
  Rect inner = render_box(frame, body.rows(1), theme::border());

  // The last row that this scroll position can reach. As a row takes up at most kBytesPerRow
  // bytes, the cut text still fills the box: scroll 5 and height 10 take the first 15 KiB.
  size_t rows_reached = state.preview_scroll + inner.height;
  std::string_view reached = std::string_view(state.content).substr(0, rows_reached * kBytesPerRow);
  Lines rows = wrap_lines(lines_of(reached, theme::text_primary()), inner.width);
  // Zero when the text is shorter than the box. For a longer text the cut does not lower the limit
  // below the wanted scroll, since enough rows are left to reach it.
  int limit = std::max(static_cast<int>(rows.size()) - inner.height, 0);
  // Written back, so that presses of Down at the end do not pile up and the next Up moves at once.
  state.preview_scroll = std::min<int>(state.preview_scroll, limit);
  draw_paragraph(frame, inner, rows, {.scroll = state.preview_scroll});
}

void render_file_import_help(Buffer& frame, Rect row, const AppState& app) {
  const FileImportState& state = app.file_import;
  KeyHints hints;
  if (state.error) {
    hints = {{"Esc", "Close"}};
  } else if (state.stage == kMediaList) {
    hints = {{"R", "Refresh"}, {"↑↓", "Select"}, {"Esc", "Cancel"}, {"Enter", "Open"}};
  } else if (state.stage == kFileList) {
    hints = {{"↑↓", "Select"}, {"Esc", "Back"}, {"Enter", "Select"}};
  } else {
    hints = {{"↑↓", "Scroll"}, {"Esc", "Back"}, {"Enter", "Confirm"}};
  }
  render_help_bar_styled(frame, row, ensure_appliance_help(hints, app.is_appliance),
                         theme::card_style());
}

// The line is centred by its own width. With 14 content rows it goes to row 5, counted from 0.
void render_spinner(Buffer& frame, Rect content, SpinnerState spinner) {
  Line line{{symbols::spinner(spinner), emph(theme::primary())},
            {" Loading...", theme::text_primary()}};
  // On the card's middle row: the card has two more rows above its content than below.
  draw_line(frame, content.row((content.height - 3) / 2).centered(line.width(), 1), line);
}

}  // namespace

void render_file_import_modal(Buffer& frame, AppState& app) {
  FileImportState& state = app.file_import;
  // Cleared first, because the spinner, an error, the preview, an empty list or a tiny card
  // records no rows. Areas of an earlier frame would otherwise still be there to be hit by a
  // click.
  state.row_areas.clear();
  render_modal_dim(frame);
  Rect content = render_modal_card(frame, title_of(state), kContentHeight);
  if (content.width < 10 || content.height < 5) return;
  // Loading goes before an error or a list, so neither shows while an answer is awaited.
  if (state.loading) return render_spinner(frame, content, app.spinner);

  auto [body, hints] = split_rows(content, {Min(1), Length(1)});
  if (state.error) {
    draw_wrapped(frame, body, fmt::format("{} {}", symbols::error_icon(), *state.error),
                 theme::error_color());
  } else if (state.stage == kMediaList) {
    render_media_list(frame, body, state);
  } else if (state.stage == kFileList) {
    render_file_list(frame, body, state);
  } else {
    render_preview(frame, body, state);
  }
  render_file_import_help(frame, hints, app);
}

}  // namespace tovak::tolvi::ui
