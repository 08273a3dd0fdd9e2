#include "ferrow/src/log.h"

#include "base/os/file.h"
#include "base/sync/clock.h"
#include "base/text/text.h"

namespace tovak::ferrow {
namespace {

// Needs no lock: a record is one write, and O_APPEND keeps writes apart.
os::File log_file;

}  // namespace

Result<> init_logging() {
  log_file =
      TRY(os::File::Open(kLogPath, O_WRONLY | O_APPEND | O_CREAT), "Failed to open log file");
  kLog.info("=== Tovak Installer started ===");
  return {};
}

void Logger::write(std::string_view level, std::string_view message) const {
  if (!log_file) return;
  (void)log_file.Write(fmt::format("[{} {:<5} {}] {}\n", SystemClock().Now().Rfc3339(), level,
                                   target, text::ReplaceAll(message, "\n", "\n    ")));
}

}  // namespace tovak::ferrow
