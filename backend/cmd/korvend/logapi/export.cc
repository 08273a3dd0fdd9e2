/*
 * Turns log entries from the database into a CSV download, one record at a time. The headers and
 * the column titles are held back until the first entry arrives, or until the query has ended
 * without one. Up to then an error can still be answered with a status; afterwards only breaking
 * the connection can show it.
 */
#include "backend/cmd/korvend/logapi/export.h"

#include <fmt/ranges.h>

#include "backend/cmd/korvend/logapi/params.h"
#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/text/text.h"

namespace tovak::logapi {
namespace {

// Spreadsheets take a file for UTF-8 only with this in front.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

bool needsQuotes(std::string_view field) {
  // A lone "\." would end the input of a database's CSV import.
  return !field.empty() && (field.find_first_of(",\"\r\n") != field.npos || field == "\\." ||
                            text::IsSpace(text::DecodeRune(field).value));
}

// Doubles quotes inside a quoted field: the fields a,b and c"d become "a,b","c""d" and a newline.
std::string csvRecord(std::initializer_list<std::string_view> fields) {
  std::string record;
  for (std::string_view field : fields) {
    if (needsQuotes(field)) {
      record += '"' + text::ReplaceAll(field, "\"", "\"\"") + '"';
    } else {
      record += field;
    }
    record += ',';
  }
  // Turns the comma after the last field into the line's end. This needs at least one field.
  record.back() = '\n';
  return record;
}

void beginDownload(http::ResponseWriter& reply, const Zone& zone) {
  const std::string name =
      fmt::format("launcher-logs-{}.csv", zone.Format("%Y-%m-%dT%H%M%S", SystemClock().Now()));
  // Headers must be set before the first Write, which sends them.
  reply.headers().Set("Content-Type", "text/csv; charset=utf-8");
  reply.headers().Set("Content-Disposition", fmt::format("attachment; filename=\"{}\"", name));
  reply.Write(kByteOrderMark + csvRecord({"Timestamp", "Component", "PID", "Level", "Message"}));
}

}  // namespace

void HandleLogExport(const Sources& sources, http::Request& request, http::ResponseWriter& reply) {
  if (!sources.db) return reply.Error(503, "Log database not available");
  const auto filter = RequireFilter(request, reply, sources.zone);
  if (!filter) return;

  int64_t count = 0;
  auto send = [&](const logdb::LogEntry& entry) -> Result<void> {
    TRY(request.ctx.Check());
    if (count++ == 0) beginDownload(reply, sources.zone);
    const std::string pid = entry.pid > 0 ? std::to_string(entry.pid) : "";
    // A failed write is reported as a cancellation, so it ends the stream and is logged as
    // information, not as an error.
    if (!reply.Write(csvRecord({entry.timestamp, entry.component, pid, entry.level, entry.text}))) {
      return Fail(kErrCanceled);
    }
    return {};
  };
  auto streamed = sources.db->StreamFiltered(request.ctx, *filter, request.query.Get("q"), send);

  if (streamed || streamed.error().Is(kErrCanceled)) {
    launcherlog::Info("[LogExport] Exported {} lines for components=[{}]", count,
                      fmt::join(filter->components, " "));
  } else {
    launcherlog::Error("[LogExport] Stream error after {} lines: {}", count, streamed.error());
  }
  // A count of zero means that beginDownload has not run, so a status can still be sent.
  if (!streamed) return count == 0 ? reply.Error(500, streamed.error().message()) : reply.Abort();
  // With no matches the client still gets a valid file that holds just the column titles.
  if (count == 0) beginDownload(reply, sources.zone);
}

}  // namespace tovak::logapi
