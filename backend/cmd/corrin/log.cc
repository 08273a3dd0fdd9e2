#include "backend/cmd/corrin/log.h"

#include <atomic>

namespace tovak::corrin {
namespace {

std::atomic<os::RotatingFile*> output;

}  // namespace

void SetLogOutput(os::RotatingFile* file) { output = file; }

void LogLine(std::string_view message) {
  os::RotatingFile* file = output;
  if (file == nullptr) return;
  const std::string time = Zone::Local().Format("%Y/%m/%d %H:%M:%S", SystemClock().Now());
  (void)file->Write(
      fmt::format("{} [corrin] {}{}", time, message, message.ends_with('\n') ? "" : "\n"));
}

}  // namespace tovak::corrin
