// Proxy URLs as operators type them. They hold passwords, and may be malformed.

#pragma once

#include <string>
#include <string_view>

#include "base/error/error.h"
#include "base/net/url.h"

namespace tovak::setup {

// Needs a scheme and a host. The error quotes no part of the text.
Result<net::Url> ParseProxyURL(std::string_view text);

// "user:password", or the user alone, unescaped; empty when there is none.
std::string extractCredentials(std::string_view url);
// A text that does not parse comes back as it is.
std::string stripCredentials(std::string_view url);

// Where it is not certain which part is the password, both show nothing before the last "@".
std::string DisplayProxyURL(std::string_view url);  // "http://user:****@host:3128"
std::string maskPassword(std::string_view url);     // "user:****@host:3128"
// "user:****" for "user:password".
std::string DisplayCredentials(std::string_view credentials);

// Without blanks, tabs and line breaks at either end.
std::string trimWhitespace(std::string_view text);

}  // namespace tovak::setup
