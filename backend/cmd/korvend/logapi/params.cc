/*
 * Turns raw query parameters into a filter, a count or a time bound, and tests file lines against
 * that filter. Unusable values become an empty list, an absent bound or the fallback, and only
 * `RequireFilter` answers with an error.
 */
#include "backend/cmd/korvend/logapi/params.h"

#include <algorithm>

#include "backend/pkg/logdb/timestamp.h"
#include "base/text/text.h"

namespace tovak::logapi {
namespace {

// "a, ,b" gives "a" and "b": blank pieces vanish, while duplicates and order are kept.
logdb::Names parseList(std::string_view list) {
  logdb::Names names;
  for (std::string_view piece : text::Split(list, ",")) {
    if (auto name = text::TrimSpace(piece); !name.empty()) names.emplace_back(name);
  }
  return names;
}

// A value that carries its own zone is tried first; only then is it read in the form of the logs'
// timestamps.
std::optional<Time> parseTimeParam(std::string_view value, const Zone& zone) {
  if (auto time = Time::Parse(value)) return *time;
  return logdb::ParseTimestamp(value, zone);
}

}  // namespace

logdb::Filter ParseFilter(const net::Query& query, const Zone& zone) {
  logdb::Filter filter{.components = parseList(query.Get("components")),
                       .levels = parseList(text::ToUpper(query.Get("level"))),
                       .start = parseTimeParam(query.Get("start"), zone),
                       .end = parseTimeParam(query.Get("end"), zone)};
  // The list is in upper case by now, so "warning" in whatever case ends as WARN.
  std::ranges::replace(filter.levels, "WARNING", "WARN");
  return filter;
}

// On nullopt the reply has been sent, and the caller must just return.
std::optional<logdb::Filter> RequireFilter(const http::Request& request,
                                           http::ResponseWriter& reply, const Zone& zone) {
  logdb::Filter filter = ParseFilter(request.query, zone);
  if (!filter.components.empty()) return filter;
  reply.Error(400, request.query.Get("components").empty() ? "Missing 'components' parameter"
                                                           : "No valid components specified");
  return std::nullopt;
}

int ParseCount(std::string_view text, int fallback, int most) {
  // Text that is no number becomes 0 and so takes the fallback, as "-3" does. The cap is applied
  // in 64 bits, before the cast could cut off a large count. The fallback itself is not capped.
  const int64_t count = text::ToInt<int64_t>(text).value_or(0);
  return count < 1 ? fallback : static_cast<int>(std::min<int64_t>(count, most));
}

// As the database does it, by what the clock on the wall showed.
bool InWindow(std::string_view timestamp, const logdb::Filter& filter, const Zone& zone) {
  if (timestamp.empty()) return !filter.start && !filter.end;
  // Bounds are written with microseconds, so "09:01:00.000" is filled up to "09:01:00.000000".
  // Unpadded it would sort before an equal start bound and be lost. Both bounds are inclusive.
  const std::string padded = fmt::format("{:0<{}}", timestamp, logdb::kMicrosecondTextSize);
  return (!filter.start || padded >= logdb::MicrosecondText(*filter.start, zone)) &&
         (!filter.end || padded <= logdb::MicrosecondText(*filter.end, zone));
}

}  // namespace tovak::logapi
