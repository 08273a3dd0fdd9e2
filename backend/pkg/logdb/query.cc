// The readers of LogDB.

#include <algorithm>

#include "backend/pkg/logdb/logdb.h"
#include "backend/pkg/logdb/timestamp.h"
#include "base/text/text.h"

namespace tovak::logdb {
namespace {

// Up to this many lines, sorting their ids beats searching the whole table for them.
constexpr int kQuietLines = 10'000;

// forEachEntry reads these columns by position, so a change in their order must be made there too.
// Whatever source follows FROM has to name the entries table le.
constexpr char kSelectEntries[] =
    "SELECT le.id, le.component, le.timestamp, le.level, le.pid, le.text FROM ";
// CROSS JOIN keeps the order: the matches first, then their rows by primary key.
constexpr char kMatches[] = "log_fts CROSS JOIN log_entries le ON le.id = log_fts.rowid";

// A piece of SQL and the values of its placeholders. No value ever becomes part of the text.
struct Sql {
  std::string text;
  // The values stand in the order of their question marks in text. Add appends to both at once,
  // which keeps them in step when one piece is nested in another.
  sqlite::Params params = {};

  Sql& Add(std::string_view more, const sqlite::Params& values = {}) {
    text += more;
    params.insert(params.end(), values.begin(), values.end());
    return *this;
  }
  Sql& Add(const Sql& more) { return Add(more.text, more.params); }

  // A "+" before a column keeps SQLite from using its indexes.
  Sql& AndIn(std::string_view column, const Names& names) {
    // An empty list adds no condition, so it lets everything through rather than nothing. For
    // levels that means any level; readPage and StreamFiltered turn away an empty component list
    // before they get here.
    if (names.empty()) return *this;
    return Add(fmt::format(" AND {} IN ({})", column, sqlite::Placeholders(names.size())),
               sqlite::Params(names.begin(), names.end()));
  }

  // The bounds are cut to whole seconds and compared as text, where a prefix sorts before any
  // longer string: 14:05:09 is less than 14:05:09.250000.
  Sql& AndWithin(std::string_view column, const Filter& filter, const Zone& zone) {
    if (filter.start) Add(fmt::format(" AND {} >= ?", column), {SecondText(*filter.start, zone)});
    if (filter.end) Add(fmt::format(" AND {} <= ?", column), {SecondText(*filter.end, zone)});
    return *this;
  }
};

// WHERE TRUE selects nothing by itself, but lets every later condition start with AND, whether or
// not others precede it.
Sql selectWhere(std::string_view source) {
  return {fmt::format("{}{} WHERE TRUE", kSelectEntries, source)};
}

// The lines of `filter` that match `query`, if there is one, as they come in the order of their
// ids.
Sql selectMatching(std::string_view query, const Filter& filter, const Zone& zone) {
  // The query is handed to MATCH as an FTS5 expression, so operators in it count, and a malformed
  // one, such as an unclosed quote, makes the statement fail.
  Sql sql = query.empty() ? selectWhere("log_entries le")
                          : selectWhere(kMatches).Add(" AND log_fts MATCH ?", {query});
  // The plus signs leave these columns as mere filters. With an index on one of them SQLite could
  // fetch rows in another order and would then have to sort them by id.
  return sql.AndIn("+le.component", filter.components)
      .AndIn("+le.level", filter.levels)
      .AndWithin("+le.timestamp", filter, zone);
}

// An error before the first row means the statement could not run, and is wrapped in `failure`.
Result<void> forEachEntry(const Context& ctx, sqlite::Connection& connection, const Sql& sql,
                          std::string_view failure, const LogDB::Visitor& visit) {
  // Set before the visitor runs, so that a failure from the visitor itself, even at the first row,
  // is not reported as a statement that could not run.
  bool started = false;
  auto done = connection.ForEach(ctx, sql.text, sql.params, [&](const sqlite::Row& row) {
    started = true;
    return visit({row.Int(0), row.Text(1), row.Text(2), row.Text(3), static_cast<int>(row.Int(4)),
                  row.Text(5)});
  });
  return done || started ? done : Fail(done.error().Wrap(failure));
}

// All rows are held in memory, so the callers put a LIMIT on the statement. If reading fails
// midway, the rows read so far are dropped and only the error is returned.
Result<Entries> collect(const Context& ctx, sqlite::Connection& connection, const Sql& sql,
                        std::string_view failure) {
  Entries entries;
  TRY(forEachEntry(ctx, connection, sql, failure, [&](const LogEntry& entry) {
    entries.push_back(entry);
    return Result<void>();
  }));
  return entries;
}

// No index yields the lines of several components in the order of their ids, and left to itself
// SQLite sorts them all. Those of busy components are found sooner by walking the table from one
// end, those of quiet ones through the index; a bounded count tells which these are.
Result<Sql> selectByID(sqlite::Connection& connection, const Filter& filter, const Zone& zone) {
  // INDEXED BY makes the statement fail if the index does not exist, so the name must match the
  // schema. The index holds component, timestamp and the row id, so these conditions are answered
  // without reading the table.
  Sql indexed{"SELECT id FROM log_entries INDEXED BY idx_component_timestamp WHERE TRUE"};
  indexed.AndIn("component", filter.components).AndWithin("timestamp", filter, zone);
  // The LIMIT sits inside the subquery, so counting stops at 10,000 rows however large the table
  // is. Levels are not counted, as the index does not hold them.
  Sql count = Sql{"SELECT COUNT(*) FROM ("}.Add(indexed).Add(" LIMIT ?)", {kQuietLines});

  Sql sql = selectWhere("log_entries le");
  // A count of 9,999 is the true number of lines, and their ids are few enough to sort. A count of
  // 10,000 only says that there are at least that many, so the table is walked instead.
  if (TRY(connection.QueryRow(count.text, count.params)).Int(0) < kQuietLines) {
    return sql.Add(" AND id IN (").Add(indexed).Add(")").AndIn("+level", filter.levels);
  }
  // Only level keeps its index here. Entries of one level lie in that index by id, so SQLite can
  // use it for a single level and still get the rows in order.
  return sql.AndIn("+component", filter.components)
      .AndIn("level", filter.levels)
      .AndWithin("+timestamp", filter, zone);
}

// Component and timestamp stand without a plus, which leaves both time indexes open to SQLite. The
// plus on level keeps idx_level from being chosen over them.
Sql selectByTime(const Filter& filter, const Zone& zone) {
  return selectWhere("log_entries le")
      .AndIn("component", filter.components)
      .AndIn("+level", filter.levels)
      .AndWithin("timestamp", filter, zone);
}

struct Page {
  enum class Key { kID, kTimestamp };
  enum class Take { kNewest, kOldest };

  Key key;
  // Decides which end of the matching lines the limit counts from. The page is returned oldest
  // first either way.
  Take take;
  int limit;
  // A further condition that starts with AND and marks where the page begins. It is empty for the
  // latest page.
  Sql cursor = {};
};
using enum Page::Key;
using enum Page::Take;

Result<Entries> readPage(const Context& ctx, Pool& readers, const Zone& zone, const Filter& filter,
                         const Page& page) {
  // No component chosen means no lines. Without this check AndIn would drop the condition and the
  // page would show every component.
  if (filter.components.empty()) return Entries();
  auto connection = TRY(readers.Acquire(), "query failed");
  Sql sql = page.key == kID ? TRY(selectByID(*connection, filter, zone), "query failed")
                            : selectByTime(filter, zone);
  // The cursor must be added before the limit, as their values are bound in this order. It is not
  // part of the count in selectByID, which covers the whole filter.
  sql.Add(page.cursor)
      .Add(fmt::format(" ORDER BY {} {} LIMIT ?", page.key == kID ? "id" : "timestamp",
                       page.take == kNewest ? "DESC" : "ASC"),
           {page.limit});
  Entries entries = TRY(collect(ctx, *connection, sql, "query failed"));
  // Descending order makes the LIMIT keep the newest lines, and the reversal puts them back in
  // reading order. Of ids 1 to 9 with a limit of 3, the rows come as 9, 8, 7 and are returned as
  // 7, 8, 9.
  if (page.take == kNewest) std::ranges::reverse(entries);
  return entries;
}

// The order becomes part of the SQL text, so it must be one of the fixed words ASC and DESC and
// never a value from outside.
Result<Time> edgeTimestamp(Pool& readers, const Zone& zone, std::string_view component,
                           std::string_view order) {
  auto sql = TRY(readers.Acquire());
  auto row = TRY(sql->FindRow(
      fmt::format(
          "SELECT timestamp FROM log_entries WHERE component = ? ORDER BY timestamp {} LIMIT 1",
          order),
      {component}));
  // A component without lines is no error and yields a default Time, which callers have to tell
  // from a real one.
  if (!row) return Time();
  const std::string& stamp = row->Text(0);
  auto time = ParseTimestamp(stamp, zone);
  // ParseTimestamp accepts a fraction of any length, so the size check is what demands six digits:
  // 26 characters pass, 23 with milliseconds do not.
  if (!time || stamp.size() != kMicrosecondTextSize) {
    return Fail("parsing time {}: not a timestamp with microseconds", text::Quote(stamp));
  }
  return *time;
}

}  // namespace

Result<Entries> LogDB::QueryLatestWithLevels(const Context& ctx, const Filter& filter, int limit) {
  return readPage(ctx, readers_, config_.zone, filter, {kID, kNewest, limit});
}

Result<Entries> LogDB::QueryBeforeIDWithLevels(const Context& ctx, const Filter& filter,
                                               int64_t before_id, int limit) {
  return readPage(ctx, readers_, config_.zone, filter,
                  {kID, kNewest, limit, {" AND id < ?", {before_id}}});
}

Result<Entries> LogDB::QueryAfterIDWithLevels(const Context& ctx, const Filter& filter,
                                              int64_t after_id, int limit) {
  // Taking the oldest lines after the cursor continues right behind it. The newest ones would
  // leave a gap whenever more than the limit have arrived.
  return readPage(ctx, readers_, config_.zone, filter,
                  {kID, kOldest, limit, {" AND id > ?", {after_id}}});
}

Result<bool> LogDB::HasMoreBeforeIDWithLevels(const Context& ctx, const Filter& filter,
                                              int64_t before_id) {
  return !TRY(QueryBeforeIDWithLevels(ctx, filter, before_id, 1)).empty();
}

Result<Entries> LogDB::QueryByTimeRange(const Context& ctx, const Filter& filter, int limit) {
  return readPage(ctx, readers_, config_.zone, filter, {kTimestamp, kNewest, limit});
}

Result<Entries> LogDB::QueryBefore(const Context& ctx, const Filter& filter, Time before,
                                   int limit) {
  // This bound has microseconds, unlike those of the filter, so a page can begin in the middle of
  // a second.
  Sql cursor{" AND timestamp < ?", {MicrosecondText(before, config_.zone)}};
  return readPage(ctx, readers_, config_.zone, filter, {kTimestamp, kNewest, limit, cursor});
}

Result<Entries> LogDB::QueryAfter(const Context& ctx, const Filter& filter, Time after, int limit) {
  Sql cursor{" AND timestamp > ?", {MicrosecondText(after, config_.zone)}};
  return readPage(ctx, readers_, config_.zone, filter, {kTimestamp, kOldest, limit, cursor});
}

Result<bool> LogDB::HasMoreBefore(const Context& ctx, const Filter& filter, Time before) {
  return !TRY(QueryBefore(ctx, filter, before, 1)).empty();
}

Result<Entries> LogDB::Search(const Context& ctx, std::string_view query, const Filter& filter,
                              int limit) {
  // For an empty query selectMatching leaves out MATCH, so the search would return lines that
  // match nothing in particular.
  if (query.empty()) return Entries();
  Sql sql = selectMatching(query, filter, config_.zone);
  // Hits stay newest first, while the pages of readPage are turned round.
  sql.Add(" ORDER BY le.timestamp DESC LIMIT ?", {limit});
  auto connection = TRY(readers_.Acquire(), "search failed");
  return collect(ctx, *connection, sql, "search failed");
}

Result<void> LogDB::StreamFiltered(const Context& ctx, const Filter& filter, std::string_view query,
                                   const Visitor& visit) {
  if (filter.components.empty()) return {};
  // Each is the order in which the rows come anyway, so nothing is sorted or held.
  Sql sql = selectMatching(query, filter, config_.zone);
  sql.Add(query.empty() ? " ORDER BY le.id" : " ORDER BY log_fts.rowid");
  auto connection = TRY(readers_.Acquire(), "stream query failed");
  return forEachEntry(ctx, *connection, sql, "stream query failed", visit);
}

Result<Names> LogDB::GetComponents() {
  auto sql = TRY(readers_.Acquire());
  auto rows = TRY(sql->Query("SELECT DISTINCT component FROM log_entries ORDER BY component"));
  Names names;
  for (const sqlite::Row& row : rows) names.push_back(row.Text(0));
  return names;
}

Result<Time> LogDB::GetOldestTimestamp(std::string_view component) {
  return edgeTimestamp(readers_, config_.zone, component, "ASC");
}

Result<Time> LogDB::GetNewestTimestamp(std::string_view component) {
  return edgeTimestamp(readers_, config_.zone, component, "DESC");
}

Result<int64_t> LogDB::Count() {
  auto sql = TRY(readers_.Acquire());
  return TRY(sql->QueryRow("SELECT COUNT(*) FROM log_entries")).Int(0);
}

Result<std::map<std::string, int64_t>> LogDB::CountByComponent() {
  auto sql = TRY(readers_.Acquire());
  auto rows = TRY(sql->Query("SELECT component, COUNT(*) FROM log_entries GROUP BY component"));
  std::map<std::string, int64_t> counts;
  // Components without lines have no group and are missing from the map, not listed with 0.
  for (const sqlite::Row& row : rows) counts[row.Text(0)] = row.Int(1);
  return counts;
}

}  // namespace tovak::logdb
