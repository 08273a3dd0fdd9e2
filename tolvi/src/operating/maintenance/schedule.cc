#include "tolvi/src/operating/maintenance/schedule.h"

#include <set>

#include "tolvi/src/operating/texts.h"
#include "tolvi/src/utils/network.h"

namespace tovak::tolvi::operating::maintenance {
namespace {

constexpr std::string_view kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr int kDays = std::size(kDayNames);
constexpr int kMinutesPerDay = 24 * 60;

// Unlike %, never negative.
int wrap(int value, int period) { return (value % period + period) % period; }

std::string days_label(std::span<const uint8_t> days) {
  if (days.empty()) return dash();
  std::vector<std::string_view> names;
  for (uint8_t day : days) {
    if (day < kDays) names.push_back(kDayNames[day]);
  }
  const bool daily = days.size() == kDays && std::ranges::is_permutation(names, kDayNames);
  return daily ? "Every day" : text::Join(names, ", ");
}

// Minutes since midnight. Seconds are ignored.
std::optional<int> parse_hhmm(std::string_view clock) {
  const auto pieces = text::Split(text::TrimSpace(clock), ":");
  if (pieces.size() < 2) return std::nullopt;
  const auto hour = parse_unsigned<uint8_t>(pieces[0]);
  const auto minute = parse_unsigned<uint8_t>(pieces[1]);
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  return *hour * 60 + *minute;
}

std::string format_hhmm(int minutes) {
  minutes = wrap(minutes, kMinutesPerDay);
  return fmt::format("{:02}:{:02}", minutes / 60, minutes % 60);
}

}  // namespace

std::string schedule_summary(std::span<const MaintenanceWindow> schedule) {
  std::vector<std::string> windows;
  for (const auto& [days, start, end] : schedule) {
    windows.push_back(
        fmt::format("{} {}-{} UTC", days_label(days), non_empty(start), non_empty(end)));
  }
  return text::Join(windows, "; ");
}

std::optional<std::string> local_window_summary(const MaintenanceWindow& window, int offset,
                                                std::string_view label) {
  const auto start = parse_hhmm(window.start);
  const auto end = parse_hhmm(window.end);
  if (!start || !end) return std::nullopt;
  const int shift = offset / 60;

  // A window belongs to the day on which it starts.
  std::set<uint8_t> days;
  for (uint8_t day : window.days) {
    const int minute_of_week = wrap(day * kMinutesPerDay + *start + shift, kDays * kMinutesPerDay);
    if (day < kDays) days.insert(static_cast<uint8_t>(minute_of_week / kMinutesPerDay));
  }
  const std::string unnamed =
      fmt::format("UTC{}{}", offset < 0 ? '-' : '+', format_hhmm(std::abs(shift)));
  return fmt::format("{} {}-{} {}", days_label(std::vector(days.begin(), days.end())),
                     format_hhmm(*start + shift), format_hhmm(*end + shift),
                     label.empty() ? unnamed : label);
}

std::optional<std::string> schedule_local_summary(std::span<const MaintenanceWindow> schedule,
                                                  std::string_view timezone, Time now) {
  const std::optional<Zone> zone = configured_zone(timezone);
  const int offset = zone.value_or(Zone::Local()).ToCivil(now).utc_offset;
  if (offset == 0) return std::nullopt;
  std::vector<std::string> windows;
  for (const MaintenanceWindow& window : schedule) {
    auto summary = local_window_summary(window, offset, zone ? text::TrimSpace(timezone) : "");
    if (summary) windows.push_back(*std::move(summary));
  }
  if (windows.empty()) return std::nullopt;
  return text::Join(windows, "; ");
}

}  // namespace tovak::tolvi::operating::maintenance
