// What the log routes answer. A line that comes from a file has no id, level or pid.

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace tovak::logapi {

struct LogComponentsResponse {
  std::vector<std::string> components;

  // The quoted names are the ones clients see, so a member may be renamed here but its key may
  // not.
  static constexpr auto kFields =
      json::Fields(json::Field("components", &LogComponentsResponse::components));
};

struct LogLinesResponse {
  std::string component;
  std::vector<std::string> lines;
  int64_t total_lines = 0;
  // Seen in the direction of reading: from the tail it means earlier lines, from the head later
  // ones. Of 5 lines, the tail page 1-2 has no more, the head page 2-3 has.
  bool has_more = false;
  // Line numbers count from 1 and include both ends. An empty page is answered as 1 to 0, so
  // `end_line - start_line + 1` gives its size.
  int64_t start_line = 0;
  int64_t end_line = 0;

  static constexpr auto kFields =
      json::Fields(json::Field("component", &LogLinesResponse::component),
                   json::Field("lines", &LogLinesResponse::lines),
                   json::Field("totalLines", &LogLinesResponse::total_lines),
                   json::Field("hasMore", &LogLinesResponse::has_more),
                   json::Field("startLine", &LogLinesResponse::start_line),
                   json::Field("endLine", &LogLinesResponse::end_line));
};

struct LogSearchResult {
  // Sent even when it is 0, as are the empty strings below, so a match from a file has the same
  // keys as one from the database.
  int64_t id = 0;
  std::string component;
  std::string timestamp;
  std::string level;
  std::string text;

  static constexpr auto kFields = json::Fields(
      json::Field("id", &LogSearchResult::id),
      json::Field("component", &LogSearchResult::component),
      json::Field("timestamp", &LogSearchResult::timestamp),
      json::Field("level", &LogSearchResult::level), json::Field("text", &LogSearchResult::text));
};

struct LogSearchResponse {
  std::string query;
  std::vector<LogSearchResult> matches;
  int64_t total = 0;
  // Left out of the JSON when false; a client must read a missing `usedDb` as false.
  bool used_db = false;

  static constexpr auto kFields =
      json::Fields(json::Field("query", &LogSearchResponse::query),
                   json::Field("matches", &LogSearchResponse::matches),
                   json::Field("total", &LogSearchResponse::total),
                   json::Field("usedDb", &LogSearchResponse::used_db).OmitEmpty());
};

// Has no optional keys: a line from a file goes out with id 0, an empty level and pid 0.
struct MergedLogLine {
  int64_t id = 0;
  std::string component;
  std::string timestamp;
  std::string level;
  int pid = 0;
  std::string text;

  static constexpr auto kFields = json::Fields(
      json::Field("id", &MergedLogLine::id), json::Field("component", &MergedLogLine::component),
      json::Field("timestamp", &MergedLogLine::timestamp),
      json::Field("level", &MergedLogLine::level), json::Field("pid", &MergedLogLine::pid),
      json::Field("text", &MergedLogLine::text));
};

struct MergedLogResponse {
  std::vector<std::string> components;
  // Oldest first, whichever source they came from; the four ends below are taken from the first
  // and last of them.
  std::vector<MergedLogLine> lines;
  // Tells of older lines only, and stays false on a page fetched with an `after` cursor.
  bool has_more = false;
  // The oldest id serves as the next `before_id`, the newest as the next `after_id`. Lines from
  // files leave both at 0, which drops them from the JSON, and the timestamps take over as
  // cursors. An empty page has none of the four.
  int64_t oldest_id = 0;
  int64_t newest_id = 0;
  std::string oldest_timestamp;
  std::string newest_timestamp;
  bool used_db = false;

  static constexpr auto kFields =
      json::Fields(json::Field("components", &MergedLogResponse::components),
                   json::Field("lines", &MergedLogResponse::lines),
                   json::Field("hasMore", &MergedLogResponse::has_more),
                   json::Field("oldestId", &MergedLogResponse::oldest_id).OmitEmpty(),
                   json::Field("newestId", &MergedLogResponse::newest_id).OmitEmpty(),
                   json::Field("oldestTimestamp", &MergedLogResponse::oldest_timestamp).OmitEmpty(),
                   json::Field("newestTimestamp", &MergedLogResponse::newest_timestamp).OmitEmpty(),
                   json::Field("usedDb", &MergedLogResponse::used_db).OmitEmpty());
};

}  // namespace tovak::logapi
