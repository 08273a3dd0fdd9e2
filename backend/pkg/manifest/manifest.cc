/*
 * Reads the two JSON records of an update and refuses those that lack a required field. Both
 * readers parse first and check afterwards, and every error says which step or field failed.
 */
#include "backend/pkg/manifest/manifest.h"

#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::manifest {

Result<Activation> ReadActivation(const std::string& path) {
  auto text = TRY(os::ReadFile(path), "read activation request");
  auto request = TRY(json::Read<Activation>(text), "parse activation request");
  if (request.bundle_path.empty()) return Fail("activation request missing bundle_path");
  return request;
}

Result<Bundle> ParseBundle(std::string_view text) {
  auto bundle = TRY(json::Read<Bundle>(text), "parse manifest");
  if (bundle.version.empty()) return Fail("manifest missing version");
  for (const char* name : kPrograms) {
    auto component = bundle.components.find(name);
    if (component == bundle.components.end()) {
      return Fail("manifest missing component {}", text::Quote(name));
    }
    // A component written as `{}` parses with empty fields, so an absent digest and an empty one
    // both end here.
    if (component->second.sha256.empty()) {
      return Fail("manifest component {} missing sha256", text::Quote(name));
    }
  }
  return bundle;
}

}  // namespace tovak::manifest
