// The installer's log: one line per record, appended to a file that outlives the screen.

#pragma once

#include <fmt/format.h>

#include <string_view>

#include "base/error/error.h"

namespace tovak::ferrow {

inline constexpr char kLogPath[] = "/tmp/ferrow.log";

// Opens the file and writes the banner. Call it before any thread starts; earlier records are lost.
Result<> init_logging();

struct Logger {
  std::string_view target;

  template <typename... Args>
  void info(fmt::format_string<Args...> format, Args&&... args) const {
    write("INFO", fmt::format(format, std::forward<Args>(args)...));
  }

  template <typename... Args>
  void error(fmt::format_string<Args...> format, Args&&... args) const {
    write("ERROR", fmt::format(format, std::forward<Args>(args)...));
  }

  void write(std::string_view level, std::string_view message) const;
};

inline constexpr Logger kLog{"ferrow"};
inline constexpr Logger kEngineLog{"ferrow::engine"};
inline constexpr Logger kStubLog{"ferrow::stub"};

}  // namespace tovak::ferrow
