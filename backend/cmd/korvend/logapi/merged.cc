/*
 * Builds one page of several components' lines, oldest first, from either the database or the
 * tails of the log files. The database path picks a query by cursor and gives nothing when it
 * fails, which lets the caller turn to the files. The file path reads a tail per component, drops
 * what lies outside the cursors and window, merges the rest by timestamp and cuts it to the limit.
 * Both finish by copying the page's ends into the response as cursors for the next request.
 */
#include "backend/cmd/korvend/logapi/merged.h"

#include <algorithm>
#include <map>

#include "backend/cmd/korvend/logapi/files.h"
#include "backend/cmd/korvend/logapi/params.h"
#include "backend/pkg/launcherlog/launcherlog.h"

namespace tovak::logapi {
namespace {

// An id of 0 or less means that the cursor was not given; with neither, the page is the latest
// one.
Result<logdb::Entries> queryPage(const Context& ctx, logdb::LogDB& db, const PageRequest& page) {
  if (page.after_id > 0) {
    return TRY(db.QueryAfterIDWithLevels(ctx, page.filter, page.after_id, page.limit),
               "SQLite QueryAfterID failed");
  }
  if (page.before_id > 0) {
    return TRY(db.QueryBeforeIDWithLevels(ctx, page.filter, page.before_id, page.limit),
               "SQLite QueryBeforeID failed");
  }
  return TRY(db.QueryLatestWithLevels(ctx, page.filter, page.limit), "SQLite QueryLatest failed");
}

// Relies on the lines being oldest first. An empty page keeps its zero ids and empty stamps.
void markEnds(MergedLogResponse& response) {
  if (response.lines.empty()) return;
  response.oldest_id = response.lines.front().id;
  response.oldest_timestamp = response.lines.front().timestamp;
  response.newest_id = response.lines.back().id;
  response.newest_timestamp = response.lines.back().timestamp;
}

// More than a page, because the cursors and the window will drop some of it.
std::optional<FileLines> readTail(const logmanager::Manager& manager, const std::string& component,
                                  const PageRequest& request) {
  auto path = manager.GetComponentLogPath(component);
  if (!path) {
    launcherlog::Warn("[LogAPI] Component {} not found: {}", component, path.error());
    return std::nullopt;
  }
  // For a limit of 100 this reads 200 lines, or 300 with a `before` cursor, which discards the
  // newest ones. The product is an int, so the limit must be bounded beforehand.
  auto tail =
      ReadLogFile(*path, request.limit * (request.before.empty() ? 2 : 3), 0, Direction::kTail);
  if (!tail) {
    launcherlog::Error("[LogAPI] reading log file for {}: {}", component, tail.error());
    return std::nullopt;
  }
  return *std::move(tail);
}

// Both cursors are exclusive, so the line a page ended on is not repeated. An empty `after` needs
// no test of its own, since a non-empty stamp sorts after it. A line without a stamp has no place
// on the time line and is dropped.
bool isWanted(const std::string& timestamp, const PageRequest& request, const Zone& zone) {
  return !timestamp.empty() && (request.before.empty() || timestamp < request.before) &&
         timestamp > request.after && InWindow(timestamp, request.filter, zone);
}

}  // namespace

std::optional<MergedLogResponse> MergedLogsFromSQLiteByID(const Context& ctx, logdb::LogDB& db,
                                                          const PageRequest& request) {
  auto entries = queryPage(ctx, db, request);
  if (!entries) {
    // A request that was cancelled also makes the query fail; that is not worth an error in the
    // log.
    if (!ctx.Done()) launcherlog::Error("[LogAPI] {}", entries.error());
    return std::nullopt;
  }
  MergedLogResponse response{.components = request.filter.components, .used_db = true};
  for (auto& [id, component, timestamp, level, pid, text] : *entries) {
    response.lines.push_back(
        {id, std::move(component), std::move(timestamp), std::move(level), pid, std::move(text)});
  }
  markEnds(response);
  // Needs `oldest_id`, hence after `markEnds`. It speaks of older rows only and stays false when
  // paging forward. A failed check counts as no more.
  response.has_more =
      request.after_id <= 0 && !response.lines.empty() &&
      db.HasMoreBeforeIDWithLevels(ctx, request.filter, response.oldest_id).value_or(false);
  return response;
}

MergedLogResponse MergedLogsFromFiles(const logmanager::Manager& manager, const Zone& zone,
                                      const PageRequest& request) {
  MergedLogResponse response;
  std::multimap<std::string, MergedLogLine> by_time;  // Keeps the file's order within one stamp.
  bool unread = false;
  for (const std::string& component : request.filter.components) {
    const auto tail = readTail(manager, component, request);
    // A component whose file cannot be read is left out of the answer's `components`, and the
    // others are still served.
    if (!tail) continue;
    response.components.push_back(component);
    unread |= std::ssize(tail->lines) < tail->total;
    for (const std::string& line : tail->lines) {
      if (std::string stamp = LineTimestamp(line); isWanted(stamp, request, zone)) {
        by_time.insert(
            {stamp, {.component = component, .timestamp = stamp, .text = LineText(line)}});
      }
    }
  }
  std::vector<MergedLogLine>& lines = response.lines;
  for (auto& [stamp, line] : by_time) lines.push_back(std::move(line));

  // Signed arithmetic: 3 lines under a limit of 5 give -2, raised to 0, where an unsigned
  // difference would wrap.
  const ptrdiff_t excess = std::max<ptrdiff_t>(std::ssize(lines) - request.limit, 0);
  // A page after a cursor must start right behind it, so the surplus goes from the newest end and
  // the next request can fetch it. Otherwise the newest lines are the ones to keep.
  if (!request.after.empty()) {
    lines.erase(lines.end() - excess, lines.end());
  } else {
    lines.erase(lines.begin(), lines.begin() + excess);
    response.has_more = unread && (excess > 0 || (!request.before.empty() && !lines.empty()));
  }
  markEnds(response);
  return response;
}

}  // namespace tovak::logapi
