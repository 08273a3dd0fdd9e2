// The log viewer's routes, under /api/logs/. Search and the merged view prefer the database and
// fall back to the components' current files.

#pragma once

#include "backend/pkg/logdb/logdb.h"
#include "backend/pkg/logmanager/manager.h"
#include "base/http/router.h"

namespace tovak::logapi {

// Either service may be null. Those that are not must outlive the router.
struct Sources {
  logmanager::Manager* manager = nullptr;
  logdb::LogDB* db = nullptr;
  Zone zone = Zone::Local();  // That of the lines' timestamps.
};

// components, read/<name>, search and merged.
void RegisterViewerRoutes(http::Router& router, const Sources& sources);
// Those and export.
void RegisterRoutes(http::Router& router, const Sources& sources);

}  // namespace tovak::logapi
