// Zones other than UTC, and the text forms of strftime's patterns, from the zone library or a TZ
// rule.

#include <cctz/time_zone.h>

#include <algorithm>
#include <cstdlib>

#include "base/text/text.h"
#include "base/time/posix_tz.h"
#include "base/time/time.h"

namespace tovak {
namespace {

using SysSeconds = cctz::time_point<cctz::seconds>;
using Femtoseconds = cctz::detail::femtoseconds;

SysSeconds secondsOf(Time time) { return SysSeconds(cctz::seconds(time.unix_seconds())); }

std::string formatIn(const cctz::time_zone& zone, const std::string& pattern, Time time) {
  return cctz::detail::format(pattern, secondsOf(time), Duration(time.nanosecond()), zone);
}

std::optional<Time> parseIn(const cctz::time_zone& zone, const std::string& pattern,
                            std::string_view text) {
  SysSeconds seconds;
  Femtoseconds fraction;
  if (!cctz::detail::parse(pattern, std::string(text), zone, &seconds, &fraction)) {
    return std::nullopt;
  }
  return Time::Unix(seconds.time_since_epoch().count(),
                    std::chrono::duration_cast<Duration>(fraction).count());
}

Civil civilOf(const cctz::civil_second& at, int offset) {
  return {.year = static_cast<int>(at.year()),
          .month = at.month(),
          .day = at.day(),
          .hour = at.hour(),
          .minute = at.minute(),
          .second = at.second(),
          .weekday = (static_cast<int>(cctz::get_weekday(cctz::civil_day(at))) + 1) % 7,
          .utc_offset = offset};
}

cctz::civil_second civilSecondOf(const Civil& civil) {
  return cctz::civil_second(civil.year, civil.month, civil.day, civil.hour, civil.minute,
                            civil.second);
}

const cctz::civil_second kEpoch(1970, 1, 1, 0, 0, 0);

}  // namespace

struct Zone::Library final : Rules {
  explicit Library(cctz::time_zone zone) : zone(zone) {}

  Civil ToCivil(Time time) const override {
    const auto found = zone.lookup(secondsOf(time));
    return civilOf(found.cs, found.offset);
  }

  Time ToTime(const Civil& civil) const override {
    return Time::Unix(zone.lookup(civilSecondOf(civil)).pre.time_since_epoch().count());
  }

  std::string Format(const std::string& pattern, Time time) const override {
    return formatIn(zone, pattern, time);
  }

  std::optional<Time> Parse(const std::string& pattern, std::string_view text) const override {
    return parseIn(zone, pattern, text);
  }

  const cctz::time_zone zone;
};

// A zone that a TZ rule gives. The zone library formats and parses a time at the offset in force
// then, as a zone fixed at that offset.
struct Zone::Rule final : Rules {
  explicit Rule(PosixTz tz) : tz(std::move(tz)) {}

  Civil ToCivil(Time time) const override {
    const int offset = tz.OffsetAt(time.unix_seconds());
    return civilOf(kEpoch + (time.unix_seconds() + offset), offset);
  }

  // Like the zone library, a time that the clocks skip or repeat is read on the clock that was in
  // force before the change.
  Time ToTime(const Civil& civil) const override {
    const int64_t wall = civilSecondOf(civil) - kEpoch;
    const int64_t standard = wall - tz.offset;
    if (!tz.daylight) return Time::Unix(standard);
    const int64_t daylight = wall - tz.daylight->offset;
    const bool as_standard = !tz.InDaylight(standard), as_daylight = tz.InDaylight(daylight);
    if (as_standard != as_daylight) return Time::Unix(as_standard ? standard : daylight);
    // Both are right when the clocks went back, and the earlier came first; neither is when they
    // went forward, and the later reads the clock from before.
    return Time::Unix(as_standard ? std::min(standard, daylight) : std::max(standard, daylight));
  }

  std::string Format(const std::string& pattern, Time time) const override {
    const int64_t at = time.unix_seconds();
    return formatIn(fixedAt(at), withName(pattern, tz.NameAt(at)), time);
  }

  // A text that carries its offset, or the seconds since 1970, reads the same in any zone.
  // Otherwise it is a wall clock, which the rule turns into a time.
  std::optional<Time> Parse(const std::string& pattern, std::string_view text) const override {
    const auto utc = parseIn(cctz::utc_time_zone(), pattern, text);
    if (!utc) return std::nullopt;
    const auto ahead = parseIn(cctz::fixed_time_zone(cctz::seconds(3600)), pattern, text);
    if (ahead == utc) return utc;
    const Time wall = ToTime(civilOf(kEpoch + utc->unix_seconds(), 0));
    return Time::Unix(wall.unix_seconds(), utc->nanosecond());
  }

  cctz::time_zone fixedAt(int64_t at) const {
    return cctz::fixed_time_zone(cctz::seconds(tz.OffsetAt(at)));
  }

  // The pattern with each %Z replaced by the rule's name, which a fixed zone does not know.
  static std::string withName(const std::string& pattern, const std::string& name) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
      if (pattern[i] == '%' && i + 1 < pattern.size()) {
        const char next = pattern[++i];
        out += next == 'Z' ? name : std::string{'%', next};
      } else {
        out += pattern[i];
      }
    }
    return out;
  }

  const PosixTz tz;
};

Zone Zone::Local() {
  static const auto& kLocal = *new auto([] {
    const char* tz = std::getenv("TZ");
    if (tz == nullptr || *tz == ':') {
      return std::shared_ptr<const Rules>(std::make_shared<Library>(cctz::local_time_zone()));
    }
    return FromTz(tz).rules_;
  }());
  Zone zone;
  zone.rules_ = kLocal;
  return zone;
}

Zone Zone::FromTz(std::string_view tz) {
  Zone zone;
  cctz::time_zone named;
  const bool file = tz.starts_with(':');
  if (file) tz.remove_prefix(1);
  if (!tz.empty() && cctz::load_time_zone(std::string(tz), &named)) {
    zone.rules_ = std::make_shared<const Library>(named);
  } else if (auto rule = file ? std::nullopt : PosixTz::Parse(tz)) {
    zone.rules_ = std::make_shared<const Rule>(std::move(*rule));
  }
  return zone;
}

Result<Zone> Zone::Load(std::string_view name) {
  if (name.empty() || name == "UTC") return Utc();
  if (name == "Local") return Local();
  const bool plain = !name.starts_with('/') && std::ranges::all_of(name, [](char c) {
    return text::IsLetter(c) || text::IsDigit(c) || std::string_view("/_+-").contains(c);
  });
  cctz::time_zone loaded;
  if (!plain || !cctz::load_time_zone(std::string(name), &loaded)) {
    return Fail("unknown time zone {}", name);
  }
  Zone zone;
  zone.rules_ = std::make_shared<const Library>(loaded);
  return zone;
}

std::string Zone::Format(const std::string& pattern, Time time) const {
  return rules_ ? rules_->Format(pattern, time) : formatIn(cctz::utc_time_zone(), pattern, time);
}

std::optional<Time> Zone::Parse(const std::string& pattern, std::string_view text) const {
  return rules_ ? rules_->Parse(pattern, text) : parseIn(cctz::utc_time_zone(), pattern, text);
}

std::string Zone::Rfc3339(Time time) const {
  return Format(ToCivil(time).utc_offset ? "%E4Y-%m-%dT%H:%M:%S%Ez" : "%E4Y-%m-%dT%H:%M:%SZ", time);
}

}  // namespace tovak
