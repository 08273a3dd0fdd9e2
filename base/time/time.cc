/*
 * Turns times and durations into text and back, and does their arithmetic so that results out of
 * range saturate instead of wrapping. Sums go through a 128-bit count of nanoseconds and return
 * through Time::Unix, which brings them to one normal form. UTC dates come from integer arithmetic
 * alone: one function counts days from a date and another takes such a count apart. A Zone uses
 * these two unless it holds rules, to which it then hands the work.
 */
#include "base/time/time.h"

#include <algorithm>
#include <limits>

#include "base/text/text.h"

namespace tovak {
namespace {

using Wide = __int128;

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

int64_t saturate(Wide value) {
  using Limits = std::numeric_limits<int64_t>;
  return static_cast<int64_t>(std::clamp<Wide>(value, Limits::min(), Limits::max()));
}

// Needs 128 bits: a Time may hold 10^15 seconds, which is 10^24 nanoseconds, and an int64_t ends
// near 9.2 * 10^18.
Wide nanosOf(Time time) { return Wide{time.unix_seconds()} * kNanosPerSecond + time.nanosecond(); }

// Division truncates toward zero, so a time before 1970 gives a remainder of zero or less;
// Time::Unix turns that into a borrowed second.
Time fromNanos(Wide nanos) {
  return Time::Unix(saturate(nanos / kNanosPerSecond), saturate(nanos % kNanosPerSecond));
}

// `value` divided by ten to the power of `decimals`, without trailing zeros.
std::string decimal(uint64_t value, int decimals) {
  // Padding to one digit more than `decimals` leaves a digit before the point: 250'000'000 with 9
  // decimals is "0250000000", then "0.250000000", then "0.25".
  std::string digits = fmt::format("{:0{}}", value, decimals + 1);
  digits.insert(digits.size() - decimals, ".");
  // The point goes in before the zeros come off, so it shields those of the whole part:
  // "100.000000" becomes "100." and then "100", not "1".
  return std::string(text::TrimSuffix(text::TrimRight(digits, "0"), "."));
}

// Takes the longest prefix whose characters are all wanted, perhaps none, and moves `text` past
// it. The result views the same characters, so it lives no longer than they do.
std::string_view takeWhile(std::string_view& text, bool (*wanted)(char)) {
  auto taken = text.substr(0, std::ranges::find_if_not(text, wanted) - text.begin());
  text.remove_prefix(taken.size());
  return taken;
}

std::optional<Duration> unitNamed(std::string_view name) {
  // The two entries that look alike are different characters, the micro sign and the Greek letter
  // mu.
  static constexpr std::pair<std::string_view, Duration> kUnits[] = {
      {"ns", 1ns}, {"us", 1us}, {"µs", 1us}, {"μs", 1us},
      {"ms", 1ms}, {"s", 1s},   {"m", 1min}, {"h", 1h}};
  for (auto [candidate, unit] : kUnits) {
    if (candidate == name) return unit;
  }
  return std::nullopt;
}

// Takes one "1.5h" off the front of `rest`, in nanoseconds.
Result<Wide> takeTerm(std::string_view& rest) {
  std::string_view whole = takeWhile(rest, text::IsDigit), fraction;
  if (rest.starts_with('.')) {
    rest.remove_prefix(1);
    fraction = takeWhile(rest, text::IsDigit);
  }
  // A term may leave out the digits on one side of the point, as in ".5h" or "5.s", but not on
  // both.
  auto count = whole.empty() ? 0 : text::ParseUint64(whole);
  if (!count || (whole.empty() && fraction.empty())) return Fail("invalid duration");

  // The unit runs up to the next digit or point, so "1h30m" splits into two terms, while in "1 s"
  // the space becomes part of an unknown unit.
  auto name = takeWhile(rest, [](char c) { return c != '.' && !text::IsDigit(c); });
  if (name.empty()) return Fail("missing unit in duration");
  auto unit = unitNamed(name);
  if (!unit) return Fail("unknown unit {} in duration", text::Quote(name));

  Wide numerator = 0, denominator = 1;
  // Digits after the eighteenth are dropped, which keeps the product with an hour's nanoseconds
  // within 128 bits. "1.5h" has numerator 5 and denominator 10: 3.6 * 10^12 plus half of that.
  // What is less than a nanosecond is cut off.
  for (char digit : fraction.substr(0, 18)) {
    numerator = numerator * 10 + (digit - '0');
    denominator *= 10;
  }
  return Wide{*count} * unit->count() + numerator * unit->count() / denominator;
}

// Rounds down where `/` rounds toward zero: second -1 lies in day -1, not in day 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Days since 1970-01-01 in the proleptic Gregorian calendar. Months and days out of range carry
// over; the rest is the well-known count of days in four-hundred-year eras that begin in March.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
  // The year must take its carry before the month is reduced, since both work it out from the
  // month as given. Month 14 becomes February of the next year, month 0 December of the year
  // before.
  year += floorDiv(month - 1, 12);
  month -= floorDiv(month - 1, 12) * 12;
  // January and February count with the year before, which puts the leap day at the very end of a
  // year.
  year -= month <= 2;
  const int64_t era = floorDiv(year, 400);
  const int64_t year_of_era = year - era * 400;
  // Five months from March have 153 days; the rounding spreads them, so that March starts at day
  // 0, April at 31 and May at 61.
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // The day is simply added, so one out of range carries over. For 1970-01-01 the era and the day
  // of era add up to 719'468, and the result is 0.
  return era * 146'097 + day_of_era - 719'468 + day - 1;
}

// A Civil whose year may exceed an int: UTC's text forms print every year there is.
struct Fields {
  int64_t year;
  int month, day, hour, minute, second, weekday;
};

// The inverse of daysFromCivil. Rounding down keeps the second of the day and the day of the era
// from being negative before 1970 or before year 0.
Fields utcFields(int64_t seconds) {
  const int64_t days = floorDiv(seconds, kSecondsPerDay);
  const int64_t second_of_day = seconds - days * kSecondsPerDay;
  const int64_t era = floorDiv(days + 719'468, 146'097);
  const int64_t day_of_era = days + 719'468 - era * 146'097;
  // Takes out the leap days passed so far, so that dividing by 365 is exact. The last term matters
  // only on the final day of an era: 146'096 - 100 + 4 - 1 is 145'999, still year 399 and not 400.
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t shifted_month = (5 * day_of_year + 2) / 153;  // From March.
  const int month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  // Gives January and February back to the calendar year they belong to. For the weekday, day 0
  // was a Thursday, hence the 4.
  return {.year = year_of_era + era * 400 + (month <= 2),
          .month = month,
          .day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1),
          .hour = static_cast<int>(second_of_day / 3600),
          .minute = static_cast<int>(second_of_day / 60 % 60),
          .second = static_cast<int>(second_of_day % 60),
          .weekday = static_cast<int>(days - floorDiv(days + 4, 7) * 7 + 4)};
}

int daysInMonth(int64_t year, int month) {
  // Long months are the odd ones up to July and the even ones from August; month / 8 flips the
  // parity there: 7 gives 31, 8 + 1 gives 31, 9 + 1 gives 30. The month must be 1 to 12.
  if (month != 2) return 30 + ((month + month / 8) % 2);
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0) ? 29 : 28;
}

// "2025-03-04T05:06:07", then ".25" when `fraction` asks and there is one, then "Z".
std::string utcText(Time time, bool fraction) {
  const Fields at = utcFields(time.unix_seconds());
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", at.year, at.month, at.day,
                                 at.hour, at.minute, at.second);
  if (fraction && time.nanosecond()) text += decimal(time.nanosecond(), 9).substr(1);
  return text + "Z";
}

// Does not check its characters: the caller must have matched them as digits first.
int digitsAt(std::string_view text, size_t at, size_t count) {
  int value = 0;
  for (char digit : text.substr(at, count)) value = value * 10 + (digit - '0');
  return value;
}

// "2025-03-04T05:06:07" with an optional fraction of any length and then "Z" or "+01:00", with
// fields of two digits and a year of four: the zone library alone would also take one-digit
// fields, white space and "+01". A 60th second is the first of the next minute.
std::optional<Time> parseRfc3339(std::string_view text) {
  auto fits = [](std::string_view part, std::string_view shape) {
    return std::ranges::equal(part, shape, [](char c, char wanted) {
      return wanted == '0' ? text::IsDigit(c) : c == wanted;
    });
  };
  constexpr std::string_view kHead = "0000-00-00T00:00:00";
  if (!fits(text.substr(0, kHead.size()), kHead)) return std::nullopt;
  const int year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
  const int hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2);
  int second = digitsAt(text, 17, 2);
  std::string_view rest = text.substr(kHead.size());

  int64_t nanos = 0;
  if (rest.starts_with('.')) {
    rest.remove_prefix(1);
    const std::string_view digits = takeWhile(rest, text::IsDigit);
    if (digits.empty()) return std::nullopt;
    // Brings the fraction to exactly nine digits: ".25" is filled up to 250'000'000, and a tenth
    // digit is read but dropped.
    for (size_t i = 0; i < 9; ++i) nanos = nanos * 10 + (i < digits.size() ? digits[i] - '0' : 0);
  }
  int offset = 0;
  if (rest != "Z") {
    // The shapes must match in length too, so nothing may follow the offset.
    if (!fits(rest, "+00:00") && !fits(rest, "-00:00")) return std::nullopt;
    const int hours = digitsAt(rest, 1, 2), minutes = digitsAt(rest, 4, 2);
    if (hours > 23 || minutes > 59) return std::nullopt;
    offset = (rest[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
  }
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return std::nullopt;
  }
  // The fraction of a 60th second is dropped: 23:59:60.5Z reads as 00:00:00Z of the next day.
  if (second == 60) {
    second = 59;
    nanos = 0;
    offset -= 1;
  }
  return Time::Unix(daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 +
                        second - offset,
                    nanos);
}

}  // namespace

std::string FormatDuration(Duration duration) {
  const int64_t count = duration.count();
  // Negated as unsigned, because the magnitude of Duration::min(), 2^63, does not fit an int64_t.
  const uint64_t nanos = count < 0 ? -static_cast<uint64_t>(count) : count;
  const char* sign = count < 0 ? "-" : "";
  if (nanos == 0) return "0s";
  if (nanos < 1'000) return fmt::format("{}{}ns", sign, nanos);
  if (nanos < 1'000'000) return fmt::format("{}{}µs", sign, decimal(nanos, 3));
  if (nanos < kNanosPerSecond) return fmt::format("{}{}ms", sign, decimal(nanos, 6));

  const uint64_t minutes = nanos / (60 * kNanosPerSecond);
  const std::string seconds = decimal(nanos % (60 * kNanosPerSecond), 9);
  if (minutes == 0) return fmt::format("{}{}s", sign, seconds);
  if (minutes < 60) return fmt::format("{}{}m{}s", sign, minutes, seconds);
  return fmt::format("{}{}h{}m{}s", sign, minutes / 60, minutes % 60, seconds);
}

Result<Duration> ParseDuration(std::string_view text) {
  std::string_view rest = text;
  const bool negative = rest.starts_with('-');
  if (negative || rest.starts_with('+')) rest.remove_prefix(1);
  if (rest == "0") return Duration(0);

  Wide total = 0;
  // The body runs at least once, so that empty text, or a sign alone, reaches takeTerm and is
  // refused.
  do {
    auto term = takeTerm(rest);
    if (!term) return Fail("{} {}", term.error(), text::Quote(text));
    // The sign goes on each term, not on the sum: Duration::min() is in range, but its magnitude
    // would fail the check below.
    total += negative ? -*term : *term;
    if (total != saturate(total)) return Fail("invalid duration {}", text::Quote(text));
  } while (!rest.empty());
  return Duration(saturate(total));
}

Duration Round(Duration duration, Duration unit) {
  if (unit <= 0s) return duration;
  // Half a unit is added away from zero, then the division cuts toward zero: to whole seconds,
  // 1.5s becomes 2s and -1.5s becomes -2s. 128 bits keep the sum from overflowing near the ends.
  const Wide half = duration < 0s ? -unit.count() / 2 : unit.count() / 2;
  return Duration(saturate((duration.count() + half) / unit.count() * unit.count()));
}

// Past 2^53 nanoseconds, about 104 days, a double can no longer hold each single nanosecond.
double Seconds(Duration duration) { return std::chrono::duration<double>(duration).count(); }

Duration FromSeconds(double seconds) { return Duration(text::ClampCast<int64_t>(seconds * 1e9)); }

Time Time::Unix(int64_t seconds, int64_t nanoseconds) {
  // Some thirty million years either way: far enough, and still expressible in milliseconds.
  constexpr int64_t kLimit = 1'000'000'000'000'000;
  // Takes nanoseconds of any size and sign, and keeps nanosecond_ from 0 to 999'999'999: Unix(0,
  // -1) is second -1 with 999'999'999. Comparison goes member by member and relies on this.
  const int64_t rest = nanoseconds % kNanosPerSecond;
  const Wide whole = Wide{seconds} + nanoseconds / kNanosPerSecond - (rest < 0);
  Time time;
  time.seconds_ = std::clamp(saturate(whole), -kLimit, kLimit);
  time.nanosecond_ = static_cast<int32_t>(rest < 0 ? rest + kNanosPerSecond : rest);
  return time;
}

Time Time::UnixMilli(int64_t milliseconds) { return fromNanos(Wide{milliseconds} * 1'000'000); }

Result<Time> Time::Parse(std::string_view text) {
  if (auto time = parseRfc3339(text)) return *time;
  return Fail("parsing time {}: not in RFC 3339 form", text::Quote(text));
}

int64_t Time::unix_nano() const { return saturate(nanosOf(*this)); }

std::string Time::Rfc3339() const { return utcText(*this, false); }

std::string Time::Rfc3339Nano() const { return utcText(*this, true); }

Time operator+(Time time, Duration duration) { return fromNanos(nanosOf(time) + duration.count()); }
Time operator-(Time time, Duration duration) { return fromNanos(nanosOf(time) - duration.count()); }
// Two times can lie further apart than a Duration reaches, so the exact difference is taken first
// and clamped after.
Duration operator-(Time a, Time b) { return Duration(saturate(nanosOf(a) - nanosOf(b))); }

Civil Zone::ToCivil(Time time) const {
  if (rules_) return rules_->ToCivil(time);
  const Fields at = utcFields(time.unix_seconds());
  // The limit in Time::Unix keeps years to some 32 million either way, so they fit an int.
  return {.year = static_cast<int>(at.year),
          .month = at.month,
          .day = at.day,
          .hour = at.hour,
          .minute = at.minute,
          .second = at.second,
          .weekday = at.weekday};
}

Time Zone::ToTime(const Civil& civil) const {
  if (rules_) return rules_->ToTime(civil);
  // Widened before multiplying, since an hour or minute far out of range would overflow an int.
  return Time::Unix(daysFromCivil(civil.year, civil.month, civil.day) * kSecondsPerDay +
                    int64_t{civil.hour} * 3600 + int64_t{civil.minute} * 60 + civil.second);
}

}  // namespace tovak
