// The proxy of a tenant's gateway. Gateway and appliance derive the same host name and credentials
// from the tenant, so none are exchanged.

#pragma once

#include <string>
#include <string_view>

namespace tovak::setup {

// What follows the first "."; a text without one stays.
std::string trimPrefixBeforeDot(std::string_view text);
// SHA-1 in hexadecimal, which is what the gateway computes.
std::string HashID(std::string_view text);

// A tenant is given as "*.<tenant domain>": its first label is dropped, whatever it is.
std::string BasicAuthUsername(std::string_view tenant);
std::string BasicAuthPassword(std::string_view tenant);

std::string LimitedProxyHost(std::string_view domain);
std::string GenerateProxyURL(std::string_view domain, std::string_view tenant, bool secure);

}  // namespace tovak::setup
