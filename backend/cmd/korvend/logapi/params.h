// The query parameters that the log routes share. One that makes no sense counts as not given.

#pragma once

#include <optional>
#include <string_view>

#include "backend/pkg/logdb/logdb.h"
#include "base/http/handler.h"

namespace tovak::logapi {

// `components`, `level`, `start` and `end`. A time without a zone of its own is taken in `zone`.
logdb::Filter ParseFilter(const net::Query& query, const Zone& zone);

// The same for a route that needs a component. Answers 400 without one.
std::optional<logdb::Filter> RequireFilter(const http::Request& request,
                                           http::ResponseWriter& reply, const Zone& zone);

// A positive number, at most `most`.
int ParseCount(std::string_view text, int fallback, int most);

// Whether a file line's timestamp lies within the filter's bounds. None lies within no bound.
bool InWindow(std::string_view timestamp, const logdb::Filter& filter, const Zone& zone);

}  // namespace tovak::logapi
