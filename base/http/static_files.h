// Files as replies, with a content type by extension, conditional requests and single ranges.

#pragma once

#include <string>
#include <string_view>

#include "base/http/handler.h"

namespace tovak::http {

// "application/octet-stream" for an extension it does not know.
std::string_view ContentTypeOf(std::string_view name);

// Serves bytes in memory, such as an embedded file. `name` only decides the content type.
void ServeContent(const Request& request, ResponseWriter& reply, std::string_view name,
                  std::string_view content);

// Serves the regular file `name` under `root`. Anything else is 404, and so is a name that leads
// out of `root`, by ".." or by a link.
void ServeFile(const Request& request, ResponseWriter& reply, const std::string& root,
               std::string_view name);

}  // namespace tovak::http
