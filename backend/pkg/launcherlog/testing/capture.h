#pragma once

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/sync/guarded.h"

namespace tovak::test {

// Collects what is logged, at every level, for as long as it lives. Declare it before whatever
// logs from other threads.
class LogCapture {
 public:
  LogCapture() {
    launcherlog::SetMinLevel(launcherlog::Level::kDebug);
    stdlog::Default().SetOutput([this](std::string_view line) { text_.Lock()->append(line); });
  }
  ~LogCapture() {
    stdlog::Default().SetOutput(previous_output_);
    launcherlog::SetMinLevel(previous_level_);
  }

  std::string text() const { return text_.Get(); }
  // As in log.Has("[WARN] [DB] Failed").
  bool Has(std::string_view part) const { return text_.Lock()->contains(part); }

 private:
  Guarded<std::string> text_;
  launcherlog::Level previous_level_ = launcherlog::GetMinLevel();
  stdlog::Output previous_output_ = stdlog::Default().output();
};

}  // namespace tovak::test
