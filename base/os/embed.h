// Folders compiled into a program. After tovak_library() in a CMakeLists.txt,
//
//   tovak_embed(tovak::keymaps::Files DIR data)
//
// defines the function below, which the library declares in a header of its own:
//
//   namespace tovak::keymaps { os::EmbeddedFiles Files(); }
//
// For a folder that the build generates, see cmake/embed.cmake.

#pragma once

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>

namespace tovak::os {

struct EmbeddedFile {
  std::string_view path;  // Relative to the folder, as in "assets/index.js".
  std::string_view content;
};

// Sorted by path. The views are valid for as long as the program runs.
class EmbeddedFiles : public std::span<const EmbeddedFile> {
 public:
  using span::span;

  std::optional<std::string_view> Find(std::string_view path) const {
    auto file = std::ranges::lower_bound(*this, path, {}, &EmbeddedFile::path);
    if (file == end() || file->path != path) return std::nullopt;
    return file->content;
  }
};

}  // namespace tovak::os
