// Zones other than UTC, and the text forms of strftime's patterns, from the zone library.

#include <cctz/time_zone.h>

#include <algorithm>

#include "base/text/text.h"
#include "base/time/time.h"

namespace tovak {
namespace {

using SysSeconds = cctz::time_point<cctz::seconds>;
using Femtoseconds = cctz::detail::femtoseconds;

SysSeconds secondsOf(Time time) { return SysSeconds(cctz::seconds(time.unix_seconds())); }

}  // namespace

struct Zone::Library final : Rules {
  explicit Library(cctz::time_zone zone) : zone(zone) {}

  Civil ToCivil(Time time) const override {
    const auto found = zone.lookup(secondsOf(time));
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

  Time ToTime(const Civil& civil) const override {
    cctz::civil_second at(civil.year, civil.month, civil.day, civil.hour, civil.minute,
                          civil.second);
    return Time::Unix(zone.lookup(at).pre.time_since_epoch().count());
  }

  static const cctz::time_zone& Of(const Zone& zone) {
    static const cctz::time_zone kUtc = cctz::utc_time_zone();
    return zone.rules_ ? static_cast<const Library&>(*zone.rules_).zone : kUtc;
  }

  const cctz::time_zone zone;
};

Zone Zone::Local() {
  static const auto& kLocal = *new auto(std::make_shared<const Library>(cctz::local_time_zone()));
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
  cctz::time_zone loaded;
  if (!plain || !cctz::load_time_zone(std::string(name), &loaded)) {
    return Fail("unknown time zone {}", name);
  }
  Zone zone;
  zone.rules_ = std::make_shared<const Library>(loaded);
  return zone;
}

std::string Zone::Format(const std::string& pattern, Time time) const {
  return cctz::detail::format(pattern, secondsOf(time), Duration(time.nanosecond()),
                              Library::Of(*this));
}

std::optional<Time> Zone::Parse(const std::string& pattern, std::string_view text) const {
  SysSeconds seconds;
  Femtoseconds fraction;
  if (!cctz::detail::parse(pattern, std::string(text), Library::Of(*this), &seconds, &fraction)) {
    return std::nullopt;
  }
  return Time::Unix(seconds.time_since_epoch().count(),
                    std::chrono::duration_cast<Duration>(fraction).count());
}

std::string Zone::Rfc3339(Time time) const {
  return Format(ToCivil(time).utc_offset ? "%E4Y-%m-%dT%H:%M:%S%Ez" : "%E4Y-%m-%dT%H:%M:%SZ", time);
}

}  // namespace tovak
