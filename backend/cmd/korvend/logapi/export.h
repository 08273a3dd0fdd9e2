#pragma once

#include "backend/cmd/korvend/logapi/logapi.h"

namespace tovak::logapi {

// Streams the matching lines as a CSV attachment. A download never looks whole unless it is: a
// failure before the first line is answered 500, and a later one breaks the connection.
void HandleLogExport(const Sources& sources, http::Request& request, http::ResponseWriter& reply);

}  // namespace tovak::logapi
