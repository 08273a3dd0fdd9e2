#include "base/time/time.h"

#include <cctz/time_zone.h>

#include <algorithm>
#include <limits>

#include "base/text/text.h"

namespace tovak {
namespace {

using Wide = __int128;
using SysSeconds = cctz::time_point<cctz::seconds>;
using Femtoseconds = cctz::detail::femtoseconds;

constexpr int64_t kNanosPerSecond = 1'000'000'000;

int64_t saturate(Wide value) {
  using Limits = std::numeric_limits<int64_t>;
  return static_cast<int64_t>(std::clamp<Wide>(value, Limits::min(), Limits::max()));
}

Wide nanosOf(Time time) { return Wide{time.unix_seconds()} * kNanosPerSecond + time.nanosecond(); }

Time fromNanos(Wide nanos) {
  return Time::Unix(saturate(nanos / kNanosPerSecond), saturate(nanos % kNanosPerSecond));
}

SysSeconds secondsOf(Time time) { return SysSeconds(cctz::seconds(time.unix_seconds())); }

// `value` divided by ten to the power of `decimals`, without trailing zeros.
std::string decimal(uint64_t value, int decimals) {
  std::string digits = fmt::format("{:0{}}", value, decimals + 1);
  digits.insert(digits.size() - decimals, ".");
  return std::string(text::TrimSuffix(text::TrimRight(digits, "0"), "."));
}

std::string_view takeWhile(std::string_view& text, bool (*wanted)(char)) {
  auto taken = text.substr(0, std::ranges::find_if_not(text, wanted) - text.begin());
  text.remove_prefix(taken.size());
  return taken;
}

std::optional<Duration> unitNamed(std::string_view name) {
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
  auto count = whole.empty() ? 0 : text::ParseUint64(whole);
  if (!count || (whole.empty() && fraction.empty())) return Fail("invalid duration");

  auto name = takeWhile(rest, [](char c) { return c != '.' && !text::IsDigit(c); });
  if (name.empty()) return Fail("missing unit in duration");
  auto unit = unitNamed(name);
  if (!unit) return Fail("unknown unit {} in duration", text::Quote(name));

  Wide numerator = 0, denominator = 1;
  for (char digit : fraction.substr(0, 18)) {
    numerator = numerator * 10 + (digit - '0');
    denominator *= 10;
  }
  return Wide{*count} * unit->count() + numerator * unit->count() / denominator;
}

// The zone library alone would also take one-digit fields, white space and "+01".
bool looksLikeRfc3339(std::string_view text) {
  auto fits = [](std::string_view part, std::string_view shape) {
    return std::ranges::equal(part, shape, [](char c, char wanted) {
      return wanted == '0' ? text::IsDigit(c) : c == wanted;
    });
  };
  constexpr std::string_view kHead = "0000-00-00T00:00:00";
  if (!fits(text.substr(0, kHead.size()), kHead)) return false;
  text.remove_prefix(kHead.size());
  if (text.starts_with('.')) {
    text.remove_prefix(1);
    if (takeWhile(text, text::IsDigit).empty()) return false;
  }
  return text == "Z" || fits(text, "+00:00") || fits(text, "-00:00");
}

}  // namespace

std::string FormatDuration(Duration duration) {
  const int64_t count = duration.count();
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
  do {
    auto term = takeTerm(rest);
    if (!term) return Fail("{} {}", term.error(), text::Quote(text));
    total += negative ? -*term : *term;
    if (total != saturate(total)) return Fail("invalid duration {}", text::Quote(text));
  } while (!rest.empty());
  return Duration(saturate(total));
}

Duration Round(Duration duration, Duration unit) {
  if (unit <= 0s) return duration;
  const Wide half = duration < 0s ? -unit.count() / 2 : unit.count() / 2;
  return Duration(saturate((duration.count() + half) / unit.count() * unit.count()));
}

double Seconds(Duration duration) { return std::chrono::duration<double>(duration).count(); }

Duration FromSeconds(double seconds) { return Duration(text::ClampCast<int64_t>(seconds * 1e9)); }

Time Time::Unix(int64_t seconds, int64_t nanoseconds) {
  // Some thirty million years either way: far enough, and still expressible in milliseconds.
  constexpr int64_t kLimit = 1'000'000'000'000'000;
  const int64_t rest = nanoseconds % kNanosPerSecond;
  const Wide whole = Wide{seconds} + nanoseconds / kNanosPerSecond - (rest < 0);
  Time time;
  time.seconds_ = std::clamp(saturate(whole), -kLimit, kLimit);
  time.nanosecond_ = static_cast<int32_t>(rest < 0 ? rest + kNanosPerSecond : rest);
  return time;
}

Time Time::UnixMilli(int64_t milliseconds) { return fromNanos(Wide{milliseconds} * 1'000'000); }

Result<Time> Time::Parse(std::string_view text) {
  if (looksLikeRfc3339(text)) {
    if (auto time = Zone::Utc().Parse("%Y-%m-%dT%H:%M:%E*S%Ez", text)) return *time;
  }
  return Fail("parsing time {}: not in RFC 3339 form", text::Quote(text));
}

int64_t Time::unix_nano() const { return saturate(nanosOf(*this)); }

std::string Time::Rfc3339() const { return Zone::Utc().Rfc3339(*this); }

std::string Time::Rfc3339Nano() const {
  return Zone::Utc().Format("%E4Y-%m-%dT%H:%M:%E*SZ", *this);
}

Time operator+(Time time, Duration duration) { return fromNanos(nanosOf(time) + duration.count()); }
Time operator-(Time time, Duration duration) { return fromNanos(nanosOf(time) - duration.count()); }
Duration operator-(Time a, Time b) { return Duration(saturate(nanosOf(a) - nanosOf(b))); }

struct Zone::Rules {
  cctz::time_zone zone;
};

const Zone::Rules& Zone::rules() const {
  static const Rules kUtc{cctz::utc_time_zone()};
  return rules_ ? *rules_ : kUtc;
}

Zone Zone::Local() {
  static const auto& kLocal = *new auto(std::make_shared<const Rules>(cctz::local_time_zone()));
  Zone zone;
  zone.rules_ = kLocal;
  return zone;
}

Result<Zone> Zone::Load(std::string_view name) {
  if (name.empty() || name == "UTC") return Utc();
  if (name == "Local") return Local();
  const bool plain = !name.starts_with('/') && std::ranges::all_of(name, [](char c) {
    return text::IsLetter(c) || text::IsDigit(c) || std::string_view("/_+-").contains(c);
  });
  Rules rules;
  if (!plain || !cctz::load_time_zone(std::string(name), &rules.zone)) {
    return Fail("unknown time zone {}", name);
  }
  Zone zone;
  zone.rules_ = std::make_shared<const Rules>(rules);
  return zone;
}

Civil Zone::ToCivil(Time time) const {
  const auto found = rules().zone.lookup(secondsOf(time));
  const cctz::civil_second& at = found.cs;
  return {.year = static_cast<int>(at.year()),
          .month = at.month(),
          .day = at.day(),
          .hour = at.hour(),
          .minute = at.minute(),
          .second = at.second(),
          .weekday = (static_cast<int>(cctz::get_weekday(cctz::civil_day(at))) + 1) % 7,
          .utc_offset = found.offset};
}

Time Zone::ToTime(const Civil& civil) const {
  cctz::civil_second at(civil.year, civil.month, civil.day, civil.hour, civil.minute, civil.second);
  return Time::Unix(rules().zone.lookup(at).pre.time_since_epoch().count());
}

std::string Zone::Format(const std::string& pattern, Time time) const {
  return cctz::detail::format(pattern, secondsOf(time), Duration(time.nanosecond()), rules().zone);
}

std::optional<Time> Zone::Parse(const std::string& pattern, std::string_view text) const {
  SysSeconds seconds;
  Femtoseconds fraction;
  if (!cctz::detail::parse(pattern, std::string(text), rules().zone, &seconds, &fraction)) {
    return std::nullopt;
  }
  return Time::Unix(seconds.time_since_epoch().count(),
                    std::chrono::duration_cast<Duration>(fraction).count());
}

std::string Zone::Rfc3339(Time time) const {
  return Format(ToCivil(time).utc_offset ? "%E4Y-%m-%dT%H:%M:%S%Ez" : "%E4Y-%m-%dT%H:%M:%SZ", time);
}

}  // namespace tovak
