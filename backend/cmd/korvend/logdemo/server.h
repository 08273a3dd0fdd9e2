#pragma once

#include "backend/cmd/korvend/logapi/logapi.h"

namespace tovak::logdemo {

// The log viewer's routes, canned answers for what else the web console asks, and the console.
http::Handler DemoHandler(const logapi::Sources& sources, http::Handler console);

}  // namespace tovak::logdemo
