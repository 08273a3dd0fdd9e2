// The dialog that fills an input from a file on removable media.

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "term/layout.h"
#include "tolvi/src/api/structs/media.h"
#include "tolvi/src/framework/controllers.h"

namespace tovak::tolvi {

enum class FileImportStage : uint8_t { kMediaList, kFileList, kPreview };

struct FileImportState {
  bool is_open = false;
  bool loading = false;
  std::optional<std::string> error;
  FileImportStage stage = FileImportStage::kMediaList;

  SelectableList<MediaDevice> media;

  // From kFileList on.
  std::string device_id;
  std::string device_name;
  SelectableList<MediaFile> files;

  // In kPreview.
  std::string path;
  std::string content;
  uint16_t preview_scroll = 0;

  // As last drawn.
  std::vector<term::Rect> row_areas;
  size_t list_offset = 0;
};

}  // namespace tovak::tolvi
