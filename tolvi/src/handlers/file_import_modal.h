// Choosing a device, then a file, then confirming its text. A screen only opens the dialog; the
// core draws it, gives it the input, and pastes the confirmed text into that screen.

#pragma once

#include <optional>
#include <string>

#include "tolvi/src/handlers/context.h"

namespace tovak::tolvi::file_import {

// Forgets the last use and asks for the devices. Only an appliance has any.
void open_modal(HandlerContext& ctx);

// Returns the file's text when the key confirmed it.
std::optional<std::string> handle_key(HandlerContext& ctx, term::Key key);
void handle_mouse(HandlerContext& ctx, const term::Mouse& mouse);

void handle_message(FileImportState& state, MediaListed message);
void handle_message(FileImportState& state, MediaFilesListed message);
void handle_message(FileImportState& state, MediaFileRead message);

}  // namespace tovak::tolvi::file_import
