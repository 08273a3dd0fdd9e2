// Wall-clock time, durations, and their text forms. To learn the time, ask a Clock (base/sync).

#pragma once

#include <fmt/format.h>

#include <chrono>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.h"

namespace tovak {

using namespace std::chrono_literals;

using Duration = std::chrono::nanoseconds;

// A point on the monotonic clock. Every time-out uses these: this system steps its wall clock.
using Instant = std::chrono::time_point<std::chrono::steady_clock, Duration>;

// "0s", "1.5ms", "1m30s", "2h0m0s". fmt's "{}" writes every duration this way.
std::string FormatDuration(Duration duration);
// Reads that form, with the units ns, us, µs, ms, s, m and h, a sign and fractions.
Result<Duration> ParseDuration(std::string_view text);
// To the nearest multiple of `unit`, halves away from zero.
Duration Round(Duration duration, Duration unit);
double Seconds(Duration duration);
// Clamps to what a Duration can hold; NaN gives 0.
Duration FromSeconds(double seconds);

// A point on the wall clock, to the nanosecond. The default is the zero time,
// 0001-01-01T00:00:00Z, which records use for "never".
class Time {
 public:
  constexpr Time() = default;

  static Time Unix(int64_t seconds, int64_t nanoseconds = 0);
  static Time UnixMilli(int64_t milliseconds);
  // RFC 3339 with any offset and an optional fraction.
  static Result<Time> Parse(std::string_view text);

  bool IsZero() const { return *this == Time(); }
  int64_t unix_seconds() const { return seconds_; }
  int64_t unix_milli() const { return seconds_ * 1000 + nanosecond_ / 1'000'000; }
  int64_t unix_nano() const;  // Saturates outside the years 1678 to 2262.
  int nanosecond() const { return nanosecond_; }

  // Both in UTC. The second keeps the fraction, less its trailing zeros; JSON and "{}" use it.
  std::string Rfc3339() const;
  std::string Rfc3339Nano() const;

  friend Time operator+(Time time, Duration duration);
  friend Time operator-(Time time, Duration duration);
  friend Duration operator-(Time a, Time b);  // Saturates at about 292 years.
  friend auto operator<=>(const Time&, const Time&) = default;

 private:
  int64_t seconds_ = -62'135'596'800;
  int32_t nanosecond_ = 0;
};

// What a calendar and a clock on the wall show in some zone.
struct Civil {
  int year = 1, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  int weekday = 0;     // 0 is Sunday. Zone::ToTime ignores this and the offset.
  int utc_offset = 0;  // Seconds east of Greenwich.
};

// A time zone. The default is UTC.
class Zone {
 public:
  Zone() = default;

  static Zone Utc() { return {}; }
  // The zone of TZ or /etc/localtime, as it was when the process first asked.
  static Zone Local();
  // The zone that a value of TZ names, as the C library reads it: the name or the file of a zone
  // (":" before it is allowed), else a rule such as "EST5EDT,M3.2.0,M11.1.0" or "<-05>5". Anything
  // else is UTC. Like the C library, it opens whatever file it is told to.
  static Zone FromTz(std::string_view tz);
  // A name such as "Europe/Oslo", "UTC" (or "") or "Local". Paths and ".." are refused.
  static Result<Zone> Load(std::string_view name);

  Civil ToCivil(Time time) const;
  // Fields out of range carry over: day 32 of January is 1 February.
  Time ToTime(const Civil& civil) const;

  // Patterns are strftime's, with %E6S for seconds with six decimals, %E*S for as many as needed,
  // %E4Y for a four-digit year and %Ez for "+01:00".
  std::string Format(const std::string& pattern, Time time) const;
  // An offset in the text holds over this zone.
  std::optional<Time> Parse(const std::string& pattern, std::string_view text) const;
  // To the second, with this zone's offset, or "Z" when that is zero.
  std::string Rfc3339(Time time) const;

 private:
  // The wall clocks of a zone other than UTC, which the zone library gives, or a TZ rule (zone.cc).
  // UTC is plain arithmetic, so that a program that needs no other zone does not load that library.
  struct Rules {
    virtual ~Rules() = default;
    virtual Civil ToCivil(Time time) const = 0;
    virtual Time ToTime(const Civil& civil) const = 0;
    virtual std::string Format(const std::string& pattern, Time time) const = 0;
    virtual std::optional<Time> Parse(const std::string& pattern, std::string_view text) const = 0;
  };
  struct Library;
  struct Rule;

  std::shared_ptr<const Rules> rules_;  // None for UTC.
};

}  // namespace tovak

// Takes the place of <fmt/chrono.h>, which must not be included.
template <typename Rep, typename Period>
struct fmt::formatter<std::chrono::duration<Rep, Period>> : fmt::formatter<fmt::string_view> {
  auto format(std::chrono::duration<Rep, Period> value, fmt::format_context& context) const {
    return fmt::formatter<fmt::string_view>::format(
        tovak::FormatDuration(std::chrono::duration_cast<tovak::Duration>(value)), context);
  }
};

template <>
struct fmt::formatter<tovak::Time> : fmt::formatter<fmt::string_view> {
  auto format(tovak::Time time, fmt::format_context& context) const {
    return fmt::formatter<fmt::string_view>::format(time.Rfc3339Nano(), context);
  }
};
