/*
 * Drives the log routes over a temporary directory, a real database and a fake clock, and compares
 * the JSON, CSV and error texts that come back. Lines go in through the manager, which feeds both
 * a component's file and the database, and are read through one of two routers: one has the
 * database, the other only the files. Both routers share one manager, so the same request can be
 * put to either source. Rows must be flushed before a route can find them in the database.
 */
#include "backend/cmd/korvend/logapi/logapi.h"

#include "backend/pkg/launcherlog/testing/capture.h"
#include "base/http/testing/testing.h"
#include "base/os/process.h"
#include "base/testing/testing.h"

namespace tovak::logapi {
namespace {

using test::Must;

// The `text` of each line, or the line itself, joined by "|".
std::string texts(const json::Value& lines) {
  std::vector<std::string> found;
  // Merged lines and search matches are objects, while the lines of `read` and the component names
  // are plain strings.
  for (const auto& line : lines)
    found.push_back(json::ToText(line.is_object() ? line["text"] : line));
  return fmt::to_string(fmt::join(found, "|"));
}

// It is 09:00 in Tokyo, and midnight in UTC.
class LogApiTest : public testing::Test {
 protected:
  LogApiTest() {
    RegisterRoutes(router_, {manager_.get(), db_.get(), zone_});
    RegisterRoutes(files_only_, {manager_.get(), nullptr, zone_});
    // With this format a leading level letter and one space leave the text: "W two" is stored as
    // WARN and "two", while "E  three" keeps its second space. The "x" of "x first" is no level
    // and stays.
    EXPECT_OK(manager_->RegisterComponent("a", logmanager::Config{.format = {"", "letter"}}, ""));
    EXPECT_OK(manager_->RegisterComponent("b", {}, ""));
  }

  // One line a minute.
  void write(const std::string& component, std::initializer_list<std::string_view> lines) {
    for (std::string_view line : lines) {
      manager_->GetWriter(component)->Write(line);
      // Moving the clock after the write puts a test's first line at 09:00 Tokyo time, its second
      // at 09:01 and so on, also across calls.
      clock_.Set(clock_.Now() + 1min);
    }
    db_->Flush();
  }
  static test::Reply get(const http::Router& router, const std::string& route) {
    return test::Call(router, "GET", "/api/logs/" + route);
  }

  // The order of these members matters: the database needs the directory, clock and zone, and the
  // manager needs the database. Destruction runs backwards, so the routers go before the services
  // their routes point to.
  test::LogCapture log_;
  test::TempDir dir_;
  FakeClock clock_;
  const Zone zone_ = Must(Zone::Load("Asia/Tokyo"));
  std::shared_ptr<logdb::LogDB> db_ =
      Must(logdb::LogDB::Open({.db_path = dir_ / "logdb/logs.db", .zone = zone_}, clock_));
  std::unique_ptr<logmanager::Manager> manager_ = Must(
      logmanager::Manager::New({.base_dir = dir_.path(), .log_db = db_, .zone = zone_}, clock_));
  http::Router router_, files_only_;
};

TEST_F(LogApiTest, AChildsLinesArePagedSearchedAndExportedOverHTTP) {
  auto writer = manager_->GetWriter("a");
  auto child =
      Must(os::Process::Start({.argv = {"printf", "I one\\nW two, \"quoted\"\\nE  three\\n"}}));
  // Set before any output is drained, so that the rows carry the PID which the export below
  // expects.
  writer->SetPID(child.pid());
  ASSERT_OK(child.Drain({}, [&](std::string_view chunk) { writer->Write(chunk); }));
  db_->Flush();

  test::HttpServer server(router_);
  auto fetch = [&](const std::string& route) {
    // The common parameters are appended with "&", so a route given to `fetch` must already hold a
    // "?".
    const std::string url =
        server.url("/api/logs/" + route + "&components=a&start=2026-01-01T00:00:00Z");
    return Must(Must(server.client().Get({}, url)).body.ReadAll());
  };
  auto value = [&](const std::string& route) { return Must(json::Parse(fetch(route))); };
  // The three rows have ids 1 to 3. A page of two takes the newest, 2 and 3, and lists them oldest
  // first; id 1 remains, hence `hasMore`.
  EXPECT_EQ(texts(value("merged?lines=2")["lines"]), "two, \"quoted\"| three");
  EXPECT_EQ(value("merged?lines=2")["hasMore"], true);
  EXPECT_EQ(value("merged?before_id=2")["hasMore"], false);
  EXPECT_EQ(texts(value("merged?after_id=2&before_id=2")["lines"]), " three");
  EXPECT_EQ(texts(value("search?q=ON*")["matches"]), "one");
  // The "+" decodes to a space that is trimmed away, and "warning" becomes WARN. The clock stands
  // still here, so the rows share one stamp. Quotes inside a field are doubled.
  EXPECT_EQ(fetch("export?level=warning,+error"),
            fmt::format("\xEF\xBB\xBFTimestamp,Component,PID,Level,Message\n"
                        "2026/01/01 09:00:00.000,a,{0},WARN,\"two, \"\"quoted\"\"\"\n"
                        "2026/01/01 09:00:00.000,a,{0},ERROR,\" three\"\n",
                        child.pid()));
}

TEST_F(LogApiTest, BoundsMeanTheSameInTheDatabaseAndInFiles) {
  write("a", {"x first", "x second"});
  write("b", {"x third", "x fourth"});
  for (const http::Router* router : {&router_, &files_only_}) {
    // Both windows run from 09:01:00 to about 09:02:30 in Tokyo. The first names its zones, with
    // "%2B" because a bare "+" means a space; the second has none and is taken in the zone of the
    // logs. "x second" is stamped exactly at the start, which shows that the bound is inclusive.
    for (std::string window : {"start=2026-01-01T00:01:00Z&end=2026-01-01T01:02:30%2B01:00",
                               "start=2026/01/01+09:01:00&end=2026/01/01+09:02:30.5"}) {
      EXPECT_EQ(texts(get(*router, "merged?components=b,a&" + window).Json()["lines"]),
                "x second|x third");
      EXPECT_EQ(texts(get(*router, "search?q=X&components=a&" + window).Json()["matches"]),
                "x second");
    }
  }
}

TEST_F(LogApiTest, FilesAnswerWhatTheDatabaseCannot) {
  write("a", {"to 10.0.0.1", "two", "three", "four"});
  // The id of 0, the empty level and the absent `usedDb` show that the file answered, although the
  // database is open.
  EXPECT_EQ(get(router_, "search?q=10.0.0.1&components=a,b").body,
            R"({"query":"10.0.0.1","matches":[{"id":0,"component":"a",)"
            R"("timestamp":"2026/01/01 09:00:00.000","level":"","text":"to 10.0.0.1"}],"total":1})"
            "\n");
  ASSERT_OK(db_->Close());
  auto page = get(router_, "merged?components=a,b,gone&lines=1").Json();
  EXPECT_EQ(texts(page["components"]), "a|b");
  EXPECT_EQ(texts(page["lines"]), "four");
  EXPECT_EQ(page["hasMore"], true);
  EXPECT_TRUE(log_.Has("[LogAPI] SQLite QueryLatest failed"));
  // Cursors compare as text. "09:03:00.000" is longer than "09:03" and so sorts after it: `before`
  // drops "four" and keeps the newest of the rest. By the same rule `after` 09:02 still admits
  // "three", stamped 09:02:00.000, and keeps the oldest.
  for (std::string cursor : {"before=2026/01/01+09:03", "after=2026/01/01+09:02"}) {
    EXPECT_EQ(texts(get(router_, "merged?components=a&lines=1&" + cursor).Json()["lines"]),
              "three");
  }
}

TEST_F(LogApiTest, ReadsWindowsOfAFile) {
  dir_.Write("a/a.log", "1\n2\r\n3\n4\n5\nunfinished");
  const std::pair<std::string, std::string> cases[] = {
      {"a/?lines=2", "4|5 4-5 true"},
      {"a?lines=3&offset=3", "1|2 1-2 false"},
      {"a?offset=5", " 1-0 false"},
      {"a?direction=head&lines=2&offset=1", "2|3 2-3 true"},
      {"a?direction=up&lines=1&offset=-4", "1 1-1 false"},
      {"b", " 1-0 false"},
  };
  for (const auto& [route, expected] : cases) {
    auto got = get(router_, "read/" + route).Json();
    EXPECT_EQ(fmt::format("{} {}-{} {}", texts(got["lines"]), got["startLine"].dump(),
                          got["endLine"].dump(), got["hasMore"].dump()),
              expected)
        << route;
  }
}

TEST_F(LogApiTest, RefusesWhatItCannotAnswer) {
  // One line of 2 MiB is more than the file reader accepts, which makes both reading and searching
  // fail.
  dir_.Write("a/a.log", std::string(2 << 20, 'x') + "\n");
  const std::pair<std::string, std::string> cases[] = {
      {"read/", "400 Missing component name"},
      {"read/..", "404 Component not found: .."},
      {"read/a", "500 Failed to read log file"},
      {"search?components=a", "400 Missing search query 'q'"},
      {"search?q=x", "400 Missing 'components' parameter"},
      {"search?q=x&components=,+", "400 No valid components specified"},
      {"search?q=x&components=a", "500 Failed to search log file"},
      {"merged", "400 Missing 'components' query parameter"},
      {"export?components=a", "503 Log database not available"},
  };
  for (const auto& [route, expected] : cases) {
    const test::Reply reply = get(files_only_, route);
    EXPECT_EQ(fmt::format("{} {}", reply.status, reply.body), expected + "\n");
  }
  EXPECT_EQ(test::Call(router_, "POST", "/api/logs/components").status, 405);
}

TEST_F(LogApiTest, AFailedExportNeverLooksComplete) {
  write("a", {"one", "two"});
  // The query fails before a row is sent, so there is still time for a status of 500 and no
  // download header.
  const test::Reply rejected = get(router_, "export?components=a&q=rdp-proxy");
  EXPECT_EQ(rejected.status, 500);
  EXPECT_THAT(rejected.body, testing::StartsWith("stream query failed: "));
  EXPECT_FALSE(rejected.headers.Has("Content-Disposition"));

  // Reading the second row now overflows.
  ASSERT_OK(Must(sqlite::Connection::Open(db_->config().db_path))->ExecScript(R"(
      ALTER TABLE log_entries RENAME TO kept;
      CREATE VIEW log_entries AS SELECT id, component, timestamp, level, text,
        abs(-9223372036854775806 - id) AS pid FROM kept)"));
  // For id 1 the view computes abs(-9223372036854775807), which fits in 64 bits; for id 2 the
  // operand is -9223372036854775808, whose abs SQLite refuses. One line is already out by then, so
  // the connection is aborted instead of ending like a whole file.
  EXPECT_TRUE(get(router_, "export?components=a").aborted);
  EXPECT_TRUE(log_.Has("[LogExport] Stream error after 1 lines"));
}

}  // namespace
}  // namespace tovak::logapi
