/*
 * Serves the log viewer's HTTP routes: the list of components, pages of one file, search, and a
 * merged view. Each handler checks its parameters and sources, sends its own error reply and
 * returns at once, so a request gets no second answer. Search and the merged view ask the database
 * first when there is one, and turn to the log files when it is absent or its query fails.
 */
#include "backend/cmd/korvend/logapi/logapi.h"

#include <algorithm>

#include "backend/cmd/korvend/logapi/export.h"
#include "backend/cmd/korvend/logapi/files.h"
#include "backend/cmd/korvend/logapi/merged.h"
#include "backend/cmd/korvend/logapi/params.h"
#include "backend/cmd/korvend/logapi/records.h"
#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/text/text.h"

namespace tovak::logapi {
namespace {

using http::Request;
using http::ResponseWriter;

constexpr char kReadPrefix[] = "/api/logs/read/";
constexpr char kNoManager[] = "Log manager not initialized";
// Beyond the end of any file, and safe to add to.
constexpr int64_t kMaxOffset = int64_t{1} << 60;

int pageSize(const net::Query& query) { return ParseCount(query.Get("lines"), 500, 5000); }

// A missing or malformed number counts as 0. Negative numbers pass through, so a caller that
// cannot take them must clamp.
int64_t number(const net::Query& query, std::string_view name) {
  return text::ToInt<int64_t>(query.Get(name)).value_or(0);
}

// Answers 404 for a name that is not registered.
std::optional<std::string> requireLogPath(const Sources& sources, const std::string& component,
                                          ResponseWriter& reply) {
  // On an empty result the reply has already been sent, so callers must return without writing to
  // it.
  if (auto path = sources.manager->GetComponentLogPath(component)) return *path;
  reply.Error(404, fmt::format("Component not found: {}", component));
  return std::nullopt;
}

void handleLogComponents(const Sources& sources, Request&, ResponseWriter& reply) {
  if (!sources.manager) return reply.Error(503, kNoManager);
  reply.Json(200, LogComponentsResponse{sources.manager->GetRegisteredComponents()});
}

void handleLogLines(const Sources& sources, Request& request, ResponseWriter& reply) {
  // The rest of the path is the component's name, with or without a closing slash:
  // "/api/logs/read/korvend/" gives "korvend".
  const std::string component(text::TrimSuffix(text::TrimPrefix(request.path, kReadPrefix), "/"));
  if (component.empty()) return reply.Error(400, "Missing component name");
  if (!sources.manager) return reply.Error(503, kNoManager);
  const auto path = requireLogPath(sources, component, reply);
  if (!path) return;

  // The upper bound keeps offset plus page size within 64 bits in ReadLogFile.
  const int64_t offset = std::clamp<int64_t>(number(request.query, "offset"), 0, kMaxOffset);
  const std::string direction = request.query.Get("direction");
  const bool tail = direction.empty() || direction == "tail";
  auto read = ReadLogFile(*path, pageSize(request.query), offset,
                          tail ? Direction::kTail : Direction::kHead);
  if (!read) {
    launcherlog::Error("[LogAPI] reading log file {}: {}", *path, read.error());
    return reply.Error(500, "Failed to read log file");
  }
  // Counted before the lines are moved into the response, after which the vector can no longer be
  // relied on.
  const int64_t count = std::ssize(read->lines);
  LogLinesResponse response{component, std::move(read->lines), read->total};
  // Line numbers start at 1 and include both ends. With 10 lines in all, a tail page of 3 at
  // offset 2 has end_line 8 and start_line 6; a head page of 3 at offset 2 runs from 3 to 5.
  response.end_line = tail ? read->total - offset : offset + count;
  response.start_line = std::max<int64_t>(response.end_line - count + 1, 1);
  // A tail page has more before it, a head page more after it. Any direction other than these two
  // reads from the head but reports no more.
  response.has_more =
      tail ? response.start_line > 1 : direction == "head" && response.end_line < read->total;
  reply.Json(200, response);
}

void sendMatches(ResponseWriter& reply, LogSearchResponse response) {
  // Counts the matches in this reply, not all that the log may hold.
  response.total = std::ssize(response.matches);
  reply.Json(200, response);
}

// A plain scan of the first component's file, which also serves queries that are no FTS5 syntax.
void searchFile(const Sources& sources, const std::string& query, const logdb::Filter& filter,
                int limit, ResponseWriter& reply) {
  // Needs a filter with at least one component; front() on an empty list is undefined.
  const std::string& component = filter.components.front();
  const auto path = requireLogPath(sources, component, reply);
  if (!path) return;
  auto hits = SearchLogFile(*path, query, limit);
  if (!hits) {
    launcherlog::Error("[LogAPI] searching log file {}: {}", *path, hits.error());
    return reply.Error(500, "Failed to search log file");
  }
  LogSearchResponse response{.query = query};
  for (const std::string& line : *hits) {
    // The file search knows nothing of the time window, so each hit is checked here by the stamp
    // at its start. A line without a readable stamp is checked with an empty one.
    if (std::string stamp = LineTimestamp(line); InWindow(stamp, filter, sources.zone)) {
      response.matches.push_back(
          {.component = component, .timestamp = stamp, .text = LineText(line)});
    }
  }
  sendMatches(reply, std::move(response));
}

Result<LogSearchResponse> searchWithSQLite(const Context& ctx, logdb::LogDB& db,
                                           const std::string& query, const logdb::Filter& filter,
                                           int limit) {
  const logdb::Entries entries = TRY(db.Search(ctx, query, filter, limit));
  // used_db tells the client which source answered. Matches from the database also carry an id and
  // a level, which searchFile leaves unset.
  LogSearchResponse response{.query = query, .used_db = true};
  for (const logdb::LogEntry& hit : entries) {
    response.matches.push_back({hit.id, hit.component, hit.timestamp, hit.level, hit.text});
  }
  return response;
}

void handleLogSearch(const Sources& sources, Request& request, ResponseWriter& reply) {
  const std::string query = request.query.Get("q");
  // Parameters are checked before the sources, so a bad request is told so even while the log
  // manager is missing.
  if (query.empty()) return reply.Error(400, "Missing search query 'q'");
  const auto filter = RequireFilter(request, reply, sources.zone);
  if (!filter) return;
  if (!sources.manager) return reply.Error(503, kNoManager);

  const int limit = ParseCount(request.query.Get("limit"), 100, 1000);
  if (sources.db) {
    auto found = searchWithSQLite(request.ctx, *sources.db, query, *filter, limit);
    if (found) return sendMatches(reply, *std::move(found));
    // Its request has ended: the server says why, and the files are not searched for nobody.
    if (request.ctx.Done()) return;
    // The failure may be due to the query's syntax alone, so it is a warning and the file scan
    // gets its turn.
    launcherlog::Warn("[LogAPI] SQLite search failed, falling back to file: {}", found.error());
  }
  searchFile(sources, query, *filter, limit, reply);
}

void handleMergedLogs(const Sources& sources, Request& request, ResponseWriter& reply) {
  const net::Query& query = request.query;
  if (!sources.manager) return reply.Error(503, kNoManager);
  if (query.Get("components").empty()) {
    return reply.Error(400, "Missing 'components' query parameter");
  }
  // Holds the cursors by id and by before/after together, since the same page is handed to
  // whichever source answers.
  const PageRequest page{.filter = ParseFilter(query, sources.zone),
                         .limit = pageSize(query),
                         .before_id = number(query, "before_id"),
                         .after_id = number(query, "after_id"),
                         .before = query.Get("before"),
                         .after = query.Get("after")};
  if (sources.db) {
    auto response = MergedLogsFromSQLiteByID(request.ctx, *sources.db, page);
    if (response) return reply.Json(200, *response);
    // Its request has ended: the server says why, and the files are not read for nobody.
    if (request.ctx.Done()) return;
  }
  // Reached without a database as well as after a failed query, so the manager checked above is
  // needed even when a database exists.
  reply.Json(200, MergedLogsFromFiles(*sources.manager, sources.zone, page));
}

http::Handler getOnly(const Sources& sources,
                      void (*handle)(const Sources&, Request&, ResponseWriter&)) {
  // The handler keeps its own copy of Sources, so the argument may go away after registration.
  // What its pointers refer to must last as long as the router serves requests.
  return [sources, handle](Request& request, ResponseWriter& reply) {
    if (http::RequireMethod(request, reply, "GET")) handle(sources, request, reply);
  };
}

}  // namespace

// Leaves out the export, so a router can offer viewing without the download.
void RegisterViewerRoutes(http::Router& router, const Sources& sources) {
  router.Handle("/api/logs/components", getOnly(sources, handleLogComponents));
  router.Handle(kReadPrefix, getOnly(sources, handleLogLines));
  router.Handle("/api/logs/search", getOnly(sources, handleLogSearch));
  router.Handle("/api/logs/merged", getOnly(sources, handleMergedLogs));
}

// Adds the export to the viewer's routes. Call one of the two functions for a router, not both, or
// the viewer's paths are registered twice.
void RegisterRoutes(http::Router& router, const Sources& sources) {
  RegisterViewerRoutes(router, sources);
  router.Handle("/api/logs/export", getOnly(sources, HandleLogExport));
}

}  // namespace tovak::logapi
