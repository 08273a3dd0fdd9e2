// Zones written as a TZ rule, "EST5EDT,M3.2.0,M11.1.0", read as the C library reads them. Private
// to this folder.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovak {

struct PosixTz {
  // A day of the year, and the time on it at which the change comes, on the clock then in force.
  struct Change {
    enum class Kind {
      kJulian,     // "Jn": day n of 1-365, where 29 February is never counted.
      kZeroBased,  // "n": day n of 0-365, counting 29 February in a leap year.
      kMonthWeek,  // "Mm.w.d": weekday d (0 is Sunday) of week w (5 is the last) of month m.
    };
    Kind kind = Kind::kMonthWeek;
    int day = 0;
    int month = 0, week = 0, weekday = 0;
    int seconds = 2 * 3600;  // "/time", which may run past the day or before it.
  };
  struct Daylight {
    std::string name;
    int offset = 0;
    Change start, end;
  };

  std::string name;  // Of standard time: "EST", or "-05" for "<-05>".
  int offset = 0;    // Seconds east of Greenwich: the text counts them the other way.
  std::optional<Daylight> daylight;

  // The whole text is the rule, or it is none. Daylight time without dates changes on the second
  // Sunday of March and the first of November, as in the C library.
  static std::optional<PosixTz> Parse(std::string_view text);

  bool InDaylight(int64_t unix_seconds) const;
  int OffsetAt(int64_t unix_seconds) const {
    return InDaylight(unix_seconds) ? daylight->offset : offset;
  }
  const std::string& NameAt(int64_t unix_seconds) const {
    return InDaylight(unix_seconds) ? daylight->name : name;
  }
};

}  // namespace tovak
