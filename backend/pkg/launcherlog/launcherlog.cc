/*
 * Filters, labels and prints log lines, with one process-wide minimum level held in an atomic so
 * that any thread may read or change it.
 */
#include "backend/pkg/launcherlog/launcherlog.h"

#include <atomic>
#include <utility>

namespace tovak::launcherlog {
namespace {

std::atomic<Level> min_level = Level::kInfo;

}  // namespace

std::string String(Level level) {
  switch (level) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
  }
  // Reached by values outside the enumerators: Level{7} gives "LEVEL(7)".
  return fmt::format("LEVEL({})", std::to_underlying(level));
}

Level ParseLevel(std::string_view text) {
  if (text == "DEBUG" || text == "debug") return Level::kDebug;
  if (text == "WARN" || text == "warn" || text == "WARNING" || text == "warning") {
    return Level::kWarn;
  }
  if (text == "ERROR" || text == "error") return Level::kError;
  return Level::kInfo;
}

void SetMinLevel(Level level) { min_level = level; }

Level GetMinLevel() { return min_level; }

void Log(Level level, fmt::string_view format, fmt::format_args args) {
  // Errors skip the comparison, so even a minimum of 7 lets them through.
  if (level != Level::kError && level < GetMinLevel()) return;
  stdlog::Default().Print(fmt::format("[{}] {}", String(level), fmt::vformat(format, args)));
}

}  // namespace tovak::launcherlog
