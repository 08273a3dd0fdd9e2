// Reading the timestamp and the level off a line of a component's output.
//
//   format.timestamp    the line may begin with
//   "", "none"          nothing that is read
//   "time_bracketed"    [12:34:56:789]
//   "iso"               2025-03-04T05:06:07.5+02:00
//   any other text      2025/03/04 05:06:07.123456, as long as that text
//
//   format.level        the message may be
//   "letter"            W low memory
//   "bracketed_word"    [WARN] low memory
//   "word"              warn low memory, or: anything WARN: low memory

#pragma once

#include <string>
#include <string_view>

#include "backend/pkg/logmanager/writer.h"

namespace tovak::logmanager {

// The time of writing, for lines that have none or only a time of day.
struct WriteTime {
  std::string stamp;  // To the millisecond.
  Zone zone;
};

struct ParsedLine {
  std::string timestamp;
  // The line begins with a whole date and time, so the file needs none in front of it.
  bool dated = false;
  std::string_view level = "INFO";
  std::string_view message;  // The end of the line, without timestamp and level.
};

ParsedLine ParseLine(std::string_view line, const FormatConfig& format, const WriteTime& now);

}  // namespace tovak::logmanager
