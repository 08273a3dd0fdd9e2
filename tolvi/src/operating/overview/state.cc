/*
 * Turns timestamps from replies into the short texts that the tab shows. Both uptime formats share
 * one parse and split, and differ only in the units they print; text that cannot be parsed yields
 * a fallback.
 */
#include "tolvi/src/operating/overview/state.h"

#include "base/text/text.h"
#include "tolvi/src/operating/texts.h"

namespace tovak::tolvi::operating {
namespace {

struct Uptime {
  int64_t days, hours, minutes;
};

std::optional<Uptime> uptime_since(std::string_view started_at, Time now) {
  const auto start = Time::Parse(started_at);
  if (!start) return std::nullopt;
  // A start in the future, as when two clocks disagree, counts as an age of zero.
  const Duration age = std::max(now - *start, Duration::zero());
  // Whole units only: 50 h 0 min 59 s gives 2, 2, 0.
  return Uptime{age / 24h, age % 24h / 1h, age % 1h / 1min};
}

std::string counted(int64_t count, std::string_view unit) {
  return fmt::format("{} {}{}", count, unit, count == 1 ? "" : "s");
}

}  // namespace

std::string format_uptime_long(std::string_view started_at, Time now) {
  const auto uptime = uptime_since(started_at, now);
  if (!uptime) return dash();
  std::vector<std::string> parts;
  if (uptime->days > 0) parts.push_back(counted(uptime->days, "Day"));
  if (uptime->hours > 0) parts.push_back(counted(uptime->hours, "Hour"));
  parts.push_back(counted(uptime->minutes, "Minute"));
  return text::Join(parts, ", ");
}

std::string format_uptime_short(std::string_view started_at, Time now) {
  const auto uptime = uptime_since(started_at, now);
  if (!uptime) return dash();
  const auto [days, hours, minutes] = *uptime;
  if (days > 0) return fmt::format("{}d {}h", days, hours);
  if (hours > 0) return fmt::format("{}h {}m", hours, minutes);
  // Under a minute still reads "1m".
  return fmt::format("{}m", std::max<int64_t>(minutes, 1));
}

std::string format_event_time_label(std::string_view timestamp, const Zone& zone) {
  const auto time = Time::Parse(timestamp);
  // Cut by characters, so a multibyte one is not split.
  if (!time) return std::string(text::FirstRunes(timestamp, 16));
  // The day comes from the civil date because %d would pad it to "05". "08:05 AM" loses its zero,
  // "10:05 AM" keeps it.
  return fmt::format("{} {} {}", zone.Format("%b", *time), zone.ToCivil(*time).day,
                     text::TrimPrefix(zone.Format("%I:%M %p", *time), "0"));
}

}  // namespace tovak::tolvi::operating
