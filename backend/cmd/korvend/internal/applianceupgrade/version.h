#pragma once

#include <string_view>

namespace tovak::applianceupgrade {

// For versions like "v1.2.3-rc.1". A release is newer than its pre-releases, which compare as plain
// text, so rc.10 is older than rc.9. Where either does not parse, any difference counts as newer.
bool versionStrictlyGreater(std::string_view candidate, std::string_view installed);

}  // namespace tovak::applianceupgrade
