// The log of korvend's own code: launcherlog::Info("[Area] Started {}", name).
// Any thread may log. A suppressed line costs one atomic read and is never formatted.

#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/pkg/stdlog/stdlog.h"

namespace tovak::launcherlog {

enum class Level : int32_t { kDebug, kInfo, kWarn, kError };

// "DEBUG", "INFO", "WARN", "ERROR".
std::string String(Level level);
// Those names and "WARNING", all in upper or all in lower case. Anything else is kInfo.
Level ParseLevel(std::string_view text);

// kInfo at first. Errors are written whatever it is.
void SetMinLevel(Level level);
Level GetMinLevel();

// Lines go to stdlog::Default(); redirect that to move them.
void Log(Level level, fmt::string_view format, fmt::format_args args);

template <typename... Args>
void Debug(fmt::format_string<Args...> format, Args&&... args) {
  Log(Level::kDebug, format, fmt::make_format_args(args...));
}

template <typename... Args>
void Info(fmt::format_string<Args...> format, Args&&... args) {
  Log(Level::kInfo, format, fmt::make_format_args(args...));
}

template <typename... Args>
void Warn(fmt::format_string<Args...> format, Args&&... args) {
  Log(Level::kWarn, format, fmt::make_format_args(args...));
}

template <typename... Args>
void Error(fmt::format_string<Args...> format, Args&&... args) {
  Log(Level::kError, format, fmt::make_format_args(args...));
}

}  // namespace tovak::launcherlog
