// One page of several components' lines on one time line.

#pragma once

#include <optional>
#include <string>

#include "backend/cmd/korvend/logapi/logapi.h"
#include "backend/cmd/korvend/logapi/records.h"

namespace tovak::logapi {

struct PageRequest {
  logdb::Filter filter;
  int limit = 0;
  int64_t before_id = 0, after_id = 0;  // The database's cursors; `after_id` wins.
  std::string before, after;            // Those of the files, which are timestamps.
};

// None, and logged, when the query fails.
std::optional<MergedLogResponse> MergedLogsFromSQLiteByID(const Context& ctx, logdb::LogDB& db,
                                                          const PageRequest& request);

// From the ends of the current files. They do not tell levels, so that filter is ignored.
MergedLogResponse MergedLogsFromFiles(const logmanager::Manager& manager, const Zone& zone,
                                      const PageRequest& request);

}  // namespace tovak::logapi
