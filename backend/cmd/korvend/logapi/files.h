// Reading a component's current log file while its writer appends to it. A file that does not
// exist has no lines; a line of more than 1 MiB is an error.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"

namespace tovak::logapi {

struct FileLines {
  std::vector<std::string> lines;
  int64_t total = 0;  // Of the whole file. A line still without its newline does not count.
};

enum class Direction { kHead, kTail };

// Up to `count` lines in file order, `offset` lines away from the given end.
Result<FileLines> ReadLogFile(const std::string& path, int64_t count, int64_t offset,
                              Direction direction);

// The first `limit` lines that contain `query`, in any case.
Result<std::vector<std::string>> SearchLogFile(const std::string& path, std::string_view query,
                                               size_t limit);

// The line's leading timestamp if it has milliseconds or microseconds, or else nothing.
std::string LineTimestamp(std::string_view line);
// The line without a leading timestamp of any precision.
std::string LineText(std::string_view line);

}  // namespace tovak::logapi
