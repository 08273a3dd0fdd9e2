#pragma once

#include <optional>
#include <string_view>

namespace tovak::tolvi {

// The first rule that a host name breaks, in the operator's words. White space around it is
// ignored.
std::optional<std::string_view> hostname_error(std::string_view name);
inline bool is_valid_hostname(std::string_view name) { return !hostname_error(name); }

// White space around a password does not count towards its length, but is a part of it, and so has
// to be confirmed too.
std::optional<std::string_view> password_error(std::string_view password);
std::optional<std::string_view> confirm_password_error(std::string_view password,
                                                       std::string_view confirmation);

}  // namespace tovak::tolvi
