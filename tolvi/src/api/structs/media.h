// Removable media and their files, as vozida lists them.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace tovak::tolvi {

struct MediaDevice {
  std::string id;
  std::string display_name;
  std::optional<std::string> label;
  std::string size;  // Already formatted.
  std::string fstype;
  bool available = false;  // Whether it can be browsed.
  std::optional<std::string> reason;

  static constexpr auto kFields = json::Fields(
      json::Field("id", &MediaDevice::id), json::Field("display_name", &MediaDevice::display_name),
      json::Field("label", &MediaDevice::label),
      json::Field("size", &MediaDevice::size).Defaulted(),
      json::Field("fstype", &MediaDevice::fstype).Defaulted(),
      json::Field("available", &MediaDevice::available).Defaulted(),
      json::Field("reason", &MediaDevice::reason));
};

struct MediaListResponse {
  std::vector<MediaDevice> media;

  static constexpr auto kFields =
      json::Fields(json::Field("media", &MediaListResponse::media).Defaulted().NullAsEmpty());
};

struct MediaFile {
  std::string path;
  int64_t size = 0;

  static constexpr auto kFields = json::Fields(json::Field("path", &MediaFile::path),
                                               json::Field("size", &MediaFile::size).Defaulted());
};

struct MediaFilesResponse {
  std::vector<MediaFile> files;

  static constexpr auto kFields =
      json::Fields(json::Field("files", &MediaFilesResponse::files).Defaulted().NullAsEmpty());
};

struct MediaReadResponse {
  std::string content;

  static constexpr auto kFields = json::Fields(json::Field("content", &MediaReadResponse::content));
};

}  // namespace tovak::tolvi
