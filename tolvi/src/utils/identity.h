#pragma once

#include <optional>
#include <string_view>

namespace tovak::tolvi {

// The first rule that a host name breaks, in the operator's words. White space around it is
// ignored.
std::optional<std::string_view> hostname_error(std::string_view name);
inline bool is_valid_hostname(std::string_view name) { return !hostname_error(name); }

}  // namespace tovak::tolvi
