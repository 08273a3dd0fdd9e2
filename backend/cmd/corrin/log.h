#pragma once

#include <fmt/format.h>

#include <string_view>

#include "base/os/rotating_file.h"

namespace tovak::corrin {

// Where Log writes from now on; null discards. The file must outlive every thread that logs.
void SetLogOutput(os::RotatingFile* file);

void LogLine(std::string_view message);

// Writes "2026/11/08 13:23:53 [corrin] <message>", in local time.
template <typename... Args>
void Log(fmt::format_string<Args...> format, Args&&... args) {
  LogLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tovak::corrin
