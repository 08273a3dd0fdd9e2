// All that differs between finding an appliance-core bundle and finding an OS image.

#pragma once

#include <string>
#include <string_view>

#include "backend/cmd/korvend/internal/applianceupgrade/environment.h"
#include "backend/pkg/packageclient/client.h"

namespace tovak::applianceupgrade {

using Metadata = packageclient::MainMetadataResponse;

struct ReleaseChannel {
  const char* kind;
  const char* skip_variable;  // "true" switches the polling off.
  std::string_view extension;
  // Builds differ by their id, not by their digest, and the id is part of how they are named.
  bool by_build_id;
  // Unpacked on our file system, and so in need of room there.
  bool extracted;

  std::string CurrentVersions::* installed_version;
  // The digest or the id of the build that runs now; empty when it is not known.
  Result<std::string> (*current_key)(const Context&, const Environment&);

  // What log lines and events call it. Operators search for these, so they stay as they are.
  struct Names {
    std::string_view display;
    std::string_view update;
    std::string_view title;  // At the start of a sentence.
    std::string_view announcement;
    std::string_view store;
    std::string_view source;
    std::string_view response;
    std::string_view file;
    std::string_view file_title;
  } names;
};

extern const ReleaseChannel kApplianceCoreChannel;
extern const ReleaseChannel kOSImageChannel;

}  // namespace tovak::applianceupgrade
