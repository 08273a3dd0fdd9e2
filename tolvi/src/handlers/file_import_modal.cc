/*
 * Leads the operator from the list of media through the files of one device to a preview, and
 * hands the confirmed content to the caller of handle_key. Each listing or reading is a request:
 * start sets loading, and the matching handle_message clears it through finish. In between, clicks
 * are ignored and Esc is the only key obeyed.
 */
#include "tolvi/src/handlers/file_import_modal.h"

#include "tolvi/src/framework/hit.h"

namespace tovak::tolvi::file_import {
namespace {

using enum FileImportStage;
using term::Key;
using term::KeyCode;

// The task's handle is dropped, so a request cannot be cancelled and its reply arrives even if the
// modal was closed meanwhile.
template <typename Done>
void start(HandlerContext& ctx, auto call) {
  ctx.app.file_import.loading = true;
  ctx.app.file_import.error.reset();
  ctx.request<Done>(std::move(call));
}

// Whether the request succeeded.
template <typename T>
bool finish(FileImportState& state, const Result<T>& result) {
  state.loading = false;
  // Empty after a success, which also clears an earlier error.
  state.error = failure_message(result);
  return result.has_value();
}

void spawn_list_media(HandlerContext& ctx) {
  // The old devices go at once, so none of them can be chosen while the new list is on its way.
  ctx.app.file_import.media = {};
  start<MediaListed>(ctx, [](const Task& task) { return task.api.list_media(task); });
}

void spawn_list_files(HandlerContext& ctx, size_t device) {
  FileImportState& state = ctx.app.file_import;
  // The index may come from a click or from an empty list. Past this check current() cannot be
  // null, once the selection is set.
  if (device >= state.media.items.size() || !state.media.items[device].available) return;
  state.media.selected = device;
  state.stage = kFileList;
  state.device_id = state.media.current()->id;
  state.device_name = state.media.current()->display_name;
  state.files = {};
  // The id is copied because the task must not read the state, which belongs to the event loop's
  // thread.
  start<MediaFilesListed>(ctx, [id = state.device_id](const Task& task) {
    return task.api.list_media_files(task, id);
  });
}

void spawn_read_file(HandlerContext& ctx, size_t file) {
  FileImportState& state = ctx.app.file_import;
  if (!state.files.select(file)) return;
  start<MediaFileRead>(
      ctx, [id = state.device_id, path = state.files.current()->path](const Task& task) {
        return task.api.read_media_file(task, id, path);
      });
}

void step_to_available(SelectableList<MediaDevice>& media, bool forward) {
  // One round at most, so the loop ends even if no device is available. With only the first of
  // three available, a step forward from it visits 1 and 2 and returns to 0.
  for (size_t visited = 0; visited < media.items.size(); ++visited) {
    media.step(forward);
    if (media.current()->available) return;
  }
}

bool goes_back(Key key) { return ButtonController::handle_key(key) == KeyOutcome::kCancel; }
bool confirms(Key key) { return ButtonController::handle_key(key) == KeyOutcome::kActivate; }

void handle_key_media_list(HandlerContext& ctx, Key key) {
  FileImportState& state = ctx.app.file_import;
  if (goes_back(key)) {
    state.is_open = false;
  } else if (confirms(key)) {
    spawn_list_files(ctx, state.media.selected);
  } else if (key.is(KeyCode::kUp) || key.is(KeyCode::kDown)) {
    step_to_available(state.media, key.is(KeyCode::kDown));
  } else if (key.is('r') || key.is('R')) {
    spawn_list_media(ctx);
  }
}

void handle_key_file_list(HandlerContext& ctx, Key key) {
  FileImportState& state = ctx.app.file_import;
  if (goes_back(key)) {
    // The media list is still there, so going back needs no request. The error belonged to the
    // files and would be out of place.
    state.stage = kMediaList;
    state.error.reset();
  } else if (state.files.handle_key(key) == KeyOutcome::kActivate) {
    spawn_read_file(ctx, state.files.selected);
  }
}

std::optional<std::string> handle_key_preview(FileImportState& state, Key key) {
  if (confirms(key)) {
    state.is_open = false;
    // Moves the content out and leaves an empty string behind, so the state keeps no copy.
    return std::exchange(state.content, {});
  }
  if (goes_back(key)) state.stage = kFileList;
  // Both bounds keep the unsigned counter from wrapping around.
  if (key.is(KeyCode::kUp) && state.preview_scroll > 0) --state.preview_scroll;
  if (key.is(KeyCode::kDown) && state.preview_scroll < UINT16_MAX) ++state.preview_scroll;
  return std::nullopt;
}

}  // namespace

void open_modal(HandlerContext& ctx) {
  // Replaces the whole state, so nothing of an earlier import shows through.
  ctx.app.file_import = {.is_open = true};
  spawn_list_media(ctx);
}

std::optional<std::string> handle_key(HandlerContext& ctx, Key key) {
  FileImportState& state = ctx.app.file_import;
  if (state.loading) {
    // Only closes the modal; the request runs on.
    if (key.is(KeyCode::kEsc)) state.is_open = false;
  } else if (state.stage == kMediaList) {
    handle_key_media_list(ctx, key);
  } else if (state.stage == kFileList) {
    handle_key_file_list(ctx, key);
  } else {
    return handle_key_preview(state, key);
  }
  return std::nullopt;
}

void handle_mouse(HandlerContext& ctx, const term::Mouse& mouse) {
  const FileImportState& state = ctx.app.file_import;
  // The areas are those of the visible rows: with list_offset 10, a click on the third row gives
  // item 12.
  auto item = clicked_index(mouse, state.row_areas, state.list_offset);
  if (!item || state.loading) return;
  if (state.stage == kMediaList) {
    spawn_list_files(ctx, *item);
  } else if (state.stage == kFileList) {
    spawn_read_file(ctx, *item);
  }
}

void handle_message(FileImportState& state, MediaListed message) {
  if (!finish(state, message.result)) return;
  state.media = {*std::move(message.result)};
  // If none is available the selection stays at 0, and spawn_list_files refuses that device.
  state.media.select_first([](const MediaDevice& device) { return device.available; });
}

void handle_message(FileImportState& state, MediaFilesListed message) {
  if (finish(state, message.result)) state.files = {*std::move(message.result)};
}

void handle_message(FileImportState& state, MediaFileRead message) {
  // finish comes first so that loading ends in any case. A reply that finds another stage than the
  // file list must not open a preview.
  if (!finish(state, message.result) || state.stage != kFileList) return;
  state.stage = kPreview;
  state.path = state.files.current() ? state.files.current()->path : "";
  state.content = *std::move(message.result);
  state.preview_scroll = 0;
}

}  // namespace tovak::tolvi::file_import
