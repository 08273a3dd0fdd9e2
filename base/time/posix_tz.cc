/*
 * Parses a POSIX time zone rule and tells whether an instant falls in its daylight time. Parse
 * drives a Reader from front to back and gives up at the first step that fails, since a failed
 * step may already have consumed text. InDaylight turns both changes into Unix seconds for the
 * local year and compares. Offsets are kept in seconds east of UTC, the reverse of the sign in the
 * text.
 */
#include "base/time/posix_tz.h"

#include <cctz/civil_time.h>

#include "base/text/text.h"

namespace tovak {
namespace {

constexpr int kHour = 3600;
// Offsets reach a day; the times of a change a week either way, as later versions of the rule
// allow.
constexpr int kMaxOffsetHours = 24;
constexpr int kMaxChangeHours = 167;

// Reads a rule from its front, each step taking what it understands or failing.
class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}

  bool Done() const { return rest_.empty(); }
  bool Ahead(char c) const { return !rest_.empty() && rest_.front() == c; }

  bool Take(char c) {
    if (rest_.empty() || rest_.front() != c) return false;
    rest_.remove_prefix(1);
    return true;
  }

  // Three letters or more, or three or more of letters, digits, "+" and "-" within "<>".
  std::optional<std::string> Name() {
    const bool quoted = Take('<');
    size_t length = 0;
    while (length < rest_.size() && fitsName(rest_[length], quoted)) ++length;
    std::string name(rest_.substr(0, length));
    rest_.remove_prefix(length);
    // The length leaves out the brackets, so "<+03>" passes with three characters. A quoted name
    // without its ">" fails.
    if (name.size() < 3 || (quoted && !Take('>'))) return std::nullopt;
    return name;
  }

  // Decimal digits, at most three of them.
  std::optional<int> Number(int low, int high) {
    int value = 0;
    size_t length = 0;
    // A fourth digit is left in `rest_` for the next step to meet, and the cap keeps `value` far
    // from overflow.
    while (length < rest_.size() && length < 3 && text::IsDigit(rest_[length])) {
      value = value * 10 + (rest_[length++] - '0');
    }
    rest_.remove_prefix(length);
    if (length == 0 || value < low || value > high) return std::nullopt;
    return value;
  }

  // "[+-]hh[:mm[:ss]]", in seconds.
  std::optional<int> Clock(int max_hours) {
    int sign = 1;
    if (Take('-')) {
      sign = -1;
    } else {
      Take('+');
    }
    auto hours = Number(0, max_hours);
    if (!hours) return std::nullopt;
    int seconds = *hours * kHour;
    for (int unit : {60, 1}) {
      if (!Take(':')) break;
      const auto more = Number(0, 59);
      if (!more) return std::nullopt;
      seconds += *more * unit;
    }
    // The sign covers minutes and seconds too: "-3:30" is -(10800 + 1800) = -12600.
    return sign * seconds;
  }

  std::optional<PosixTz::Change> Change() {
    using Kind = PosixTz::Change::Kind;
    PosixTz::Change change;
    std::optional<int> day;
    if (Take('J')) {
      change.kind = Kind::kJulian;
      day = Number(1, 365);
    } else if (Take('M')) {
      const auto month = Number(1, 12);
      // Each field is read only if the one before succeeded, so testing `weekday` alone covers all
      // three.
      const auto week = month && Take('.') ? Number(1, 5) : std::nullopt;
      const auto weekday = week && Take('.') ? Number(0, 6) : std::nullopt;
      if (!weekday) return std::nullopt;
      change.month = *month;
      change.week = *week;
      change.weekday = *weekday;
      // Marks success for the check below; dayOf does not use `day` for this kind.
      day = 0;
    } else {
      change.kind = Kind::kZeroBased;
      day = Number(0, 365);
    }
    if (!day) return std::nullopt;
    change.day = *day;
    if (Take('/')) {
      const auto at = Clock(kMaxChangeHours);
      if (!at) return std::nullopt;
      change.seconds = *at;
    }
    return change;
  }

 private:
  static bool fitsName(char c, bool quoted) {
    return text::IsLetter(c) || (quoted && (text::IsDigit(c) || c == '+' || c == '-'));
  }

  std::string_view rest_;
};

// cctz counts from Monday as 0, the rule from Sunday as 0, so Sunday's 6 becomes 0.
int sundayBased(cctz::weekday day) { return (static_cast<int>(day) + 1) % 7; }

cctz::civil_day dayOf(const PosixTz::Change& change, cctz::year_t year) {
  using Kind = PosixTz::Change::Kind;
  const cctz::civil_day new_year(year, 1, 1);
  if (change.kind == Kind::kZeroBased) return new_year + change.day;
  if (change.kind == Kind::kJulian) {
    const bool leap = cctz::get_yearday(cctz::civil_day(year, 12, 31)) == 366;
    // Julian days leave out February 29, so day 60 is March 1 in every year; a leap year needs one
    // more day from there on. Zero-based days do count it.
    return new_year + (change.day - 1) + (leap && change.day >= 60 ? 1 : 0);
  }
  const cctz::civil_day first(year, change.month, 1);
  // Finds the first such weekday of the month. If March begins on a Friday (5) and the rule wants
  // Sunday (0), (0 - 5 + 7) % 7 = 2 gives March 3, and week 2 then gives March 10.
  cctz::civil_day day = first + (change.weekday - sundayBased(cctz::get_weekday(first)) + 7) % 7;
  day += 7 * (change.week - 1);
  while (day.month() != change.month) day -= 7;  // The fifth week is the last there is.
  return day;
}

// When the change comes in `year`, given the offset in force until then.
int64_t instantOf(const PosixTz::Change& change, cctz::year_t year, int offset) {
  const int64_t days = dayOf(change, year) - cctz::civil_day(1970, 1, 1);
  // Taking the offset away turns local clock time into UTC: 02:00 at -18000 is 7200 + 18000 =
  // 25200, or 07:00 UTC. `seconds` may be negative or exceed a day, which moves the change to a
  // neighbouring date.
  return days * 86400 + change.seconds - offset;
}

}  // namespace

std::optional<PosixTz> PosixTz::Parse(std::string_view text) {
  Reader in(text);
  PosixTz zone;
  auto name = in.Name();
  auto offset = name ? in.Clock(kMaxOffsetHours) : std::nullopt;
  if (!offset) return std::nullopt;
  zone.name = std::move(*name);
  // POSIX counts offsets west of Greenwich as positive, so "EST5" gives -18000.
  zone.offset = -*offset;
  if (in.Done()) return zone;

  auto daylight_name = in.Name();
  if (!daylight_name) return std::nullopt;
  Daylight daylight{.name = std::move(*daylight_name), .offset = zone.offset + kHour};
  if (!in.Done() && !in.Ahead(',')) {
    const auto given = in.Clock(kMaxOffsetHours);
    if (!given) return std::nullopt;
    daylight.offset = -*given;
  }
  if (in.Done()) {
    daylight.start = {.month = 3, .week = 2};
    daylight.end = {.month = 11, .week = 1};
  } else {
    const auto start = in.Take(',') ? in.Change() : std::nullopt;
    const auto end = start && in.Take(',') ? in.Change() : std::nullopt;
    // Anything left after the second change makes the whole rule fail.
    if (!end || !in.Done()) return std::nullopt;
    daylight.start = *start;
    daylight.end = *end;
  }
  zone.daylight = std::move(daylight);
  return zone;
}

bool PosixTz::InDaylight(int64_t unix_seconds) const {
  if (!daylight) return false;
  const auto year = (cctz::civil_second(1970, 1, 1, 0, 0, 0) + (unix_seconds + offset)).year();
  const int64_t start = instantOf(daylight->start, year, offset);
  // The end is given in daylight clock time, the time in force until then, hence the other offset.
  const int64_t end = instantOf(daylight->end, year, daylight->offset);
  // South of the equator, daylight time spans the turn of the year.
  if (start < end) return start <= unix_seconds && unix_seconds < end;
  // With the end first, standard time is the stretch from `end` up to `start`, and the rest of the
  // year is daylight.
  return !(end <= unix_seconds && unix_seconds < start);
}

}  // namespace tovak
