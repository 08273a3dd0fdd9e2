/*
 * Reads log files from disk, by page or by search, and splits the timestamp from a line. Both
 * readers open the file afresh for each call and pass it through forEachLine, whose visitor ends
 * the scan early by returning false.
 */
#include "backend/cmd/korvend/logapi/files.h"

#include <algorithm>
#include <array>
#include <functional>

#include "backend/pkg/logdb/timestamp.h"
#include "base/os/file.h"
#include "base/text/regex.h"
#include "base/text/text.h"

namespace tovak::logapi {
namespace {

constexpr size_t kMaxLine = 1 << 20;

Result<int64_t> countLines(os::File& file) {
  int64_t count = 0;
  TRY(file.CopyTo([&](std::string_view block) {
    count += std::ranges::count(block, '\n');
    return Result<void>();
  }));
  return count;
}

// Hands each line, without its ending, to `visit` until that returns false.
Result<void> forEachLine(os::File& file, const std::function<bool(std::string_view)>& visit) {
  std::array<char, 64 << 10> block;
  std::string line;
  while (const size_t size = TRY(file.Read(block))) {
    // A line may span several blocks: its start stays in `line` until a later block brings the
    // newline. The "\r" is trimmed only from the joined line, so an ending split between two
    // blocks is handled too.
    for (std::string_view rest(block.data(), size); !rest.empty();) {
      const size_t end = rest.find('\n');
      line += rest.substr(0, end);
      if (line.size() > kMaxLine) return Fail("line too long");
      if (end == rest.npos) break;
      if (!visit(text::TrimSuffix(line, "\r"))) return {};
      line.clear();
      rest.remove_prefix(end + 1);
    }
  }
  // The file's last line may still lack its newline; it is handed on as well.
  if (!line.empty()) visit(text::TrimSuffix(line, "\r"));
  return {};
}

}  // namespace

Result<FileLines> ReadLogFile(const std::string& path, int64_t count, int64_t offset,
                              Direction direction) {
  auto opened = os::File::Open(path);
  if (os::IsNotExist(opened)) return FileLines();
  os::File file = TRY(std::move(opened));
  FileLines result{.total = TRY(countLines(file))};
  TRY(file.Seek(0));

  // `end` is the index just after the last wanted line. With 10 lines, a count of 3 and an offset
  // of 2, the tail ends at 8 and yields indices 5 to 7. As the total was counted beforehand, lines
  // appended meanwhile do not shift the tail.
  const int64_t end = direction == Direction::kTail ? result.total - offset : offset + count;
  if (result.total == 0 || end <= 0) return result;
  int64_t index = 0;
  TRY(forEachLine(file, [&](std::string_view line) {
    if (index >= end - count) result.lines.emplace_back(line);
    // Stops at `end`, so a tail read leaves out a line still being written.
    return ++index < end;
  }));
  return result;
}

Result<std::vector<std::string>> SearchLogFile(const std::string& path, std::string_view query,
                                               size_t limit) {
  std::vector<std::string> hits;
  auto opened = os::File::Open(path);
  if (os::IsNotExist(opened)) return hits;
  os::File file = TRY(std::move(opened));
  // Both sides are lowered, the query just once.
  const std::string wanted = text::ToLower(query);
  TRY(forEachLine(file, [&](std::string_view line) {
    if (text::ToLower(line).contains(wanted)) hits.emplace_back(line);
    return hits.size() < limit;
  }));
  return hits;
}

std::string LineTimestamp(std::string_view line) {
  if (line.size() < logdb::kMicrosecondTextSize || !line.starts_with("202")) return "";
  // The longer form goes first: the first characters of a microsecond stamp would also parse as a
  // millisecond stamp and lose three digits.
  for (size_t size : {logdb::kMicrosecondTextSize, logdb::kMillisecondTextSize}) {
    const std::string_view stamp = line.substr(0, size);
    if (logdb::ParseTimestamp(stamp, Zone::Utc())) return std::string(stamp);
  }
  return "";
}

std::string LineText(std::string_view line) {
  static const text::Regex kTimestampPrefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}(\.\d+)?\s*)");
  const auto prefix = kTimestampPrefix.Find(line);
  // "2026/01/02 03:04:05 ready" gives "ready". A line that does not match is returned whole.
  return std::string(line.substr(prefix.empty() ? 0 : prefix[0].size()));
}

}  // namespace tovak::logapi
