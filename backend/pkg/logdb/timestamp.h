// Log timestamps are local time as text, "2025/03/07 14:05:09" with or without a fraction. Every
// field has a fixed width, so they are compared as strings.

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/time/time.h"

namespace tovak::logdb {

inline constexpr size_t kMillisecondTextSize = 23;
inline constexpr size_t kMicrosecondTextSize = 26;

std::string SecondText(Time time, const Zone& zone);
std::string MillisecondText(Time time, const Zone& zone);
std::string MicrosecondText(Time time, const Zone& zone);

// The whole text must be a timestamp of a real date; its fraction may have any length.
std::optional<Time> ParseTimestamp(std::string_view text, const Zone& zone);

}  // namespace tovak::logdb
