#include "backend/cmd/corrin/log.h"

#include <time.h>

#include <atomic>

namespace tovak::corrin {
namespace {

std::atomic<os::RotatingFile*> output;

// "2025/03/04 05:06:07" on the local wall clock. The C library reads TZ or /etc/localtime as the
// zone library does, and corrin, idle on every appliance, keeps that library out of its memory.
std::string localStamp(Time now) {
  const time_t seconds = now.unix_seconds();
  struct tm at = {};
  if (localtime_r(&seconds, &at) == nullptr) return now.Rfc3339();
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", at.tm_year + 1900, at.tm_mon + 1,
                     at.tm_mday, at.tm_hour, at.tm_min, at.tm_sec);
}

}  // namespace

void SetLogOutput(os::RotatingFile* file) { output = file; }

void LogLine(std::string_view message) {
  os::RotatingFile* file = output;
  if (file == nullptr) return;
  const std::string time = localStamp(SystemClock().Now());
  (void)file->Write(
      fmt::format("{} [corrin] {}{}", time, message, message.ends_with('\n') ? "" : "\n"));
}

}  // namespace tovak::corrin
