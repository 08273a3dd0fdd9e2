#pragma once

#include <string>

#include "backend/pkg/manifest/manifest.h"
#include "base/os/path.h"

namespace tovak::corrin {

struct ExtractedBundle {
  std::string root;  // The directory that holds manifest.json.
  manifest::Bundle manifest;

  std::string ProgramPath(const std::string& name) const { return os::Join(root, "bin", name); }
  const std::string& Digest(const std::string& name) const {
    return manifest.components.at(name).sha256;
  }
};

// Unpacks the files and directories of a bundle, durably. Nothing lands outside `destination`,
// whatever the archive names and whatever links lie there.
Result<ExtractedBundle> ExtractBundle(const std::string& path, const std::string& destination);

Result<void> ValidateExtractedBinaries(const ExtractedBundle& bundle);

}  // namespace tovak::corrin
