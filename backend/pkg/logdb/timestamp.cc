/*
 * Writes times as fixed-width local text at three precisions and reads such text back, checking
 * its shape before its value.
 */
#include "backend/pkg/logdb/timestamp.h"

#include "base/text/regex.h"

namespace tovak::logdb {

std::string SecondText(Time time, const Zone& zone) {
  return zone.Format("%E4Y/%m/%d %H:%M:%S", time);
}

std::string MillisecondText(Time time, const Zone& zone) {
  return zone.Format("%E4Y/%m/%d %H:%M:%E3S", time);
}

std::string MicrosecondText(Time time, const Zone& zone) {
  return zone.Format("%E4Y/%m/%d %H:%M:%E6S", time);
}

std::optional<Time> ParseTimestamp(std::string_view text, const Zone& zone) {
  // Zone::Parse alone would take single digits, blanks and leap seconds.
  static const text::Regex kShape(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:[0-5]\d(\.\d+)?$)");
  if (!kShape.Matches(text)) return std::nullopt;
  // The shape lets a month 13 through, so it is left to the zone to turn such dates down.
  return zone.Parse("%E4Y/%m/%d %H:%M:%E*S", text);
}

}  // namespace tovak::logdb
