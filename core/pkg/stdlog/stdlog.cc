#include "core/pkg/stdlog/stdlog.h"

#include <cstdio>
#include <utility>

#include "base/error/error.h"
#include "base/sync/clock.h"
#include "base/text/text.h"

namespace tovak::stdlog {

void WriteToStderr(std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); }

void LineWriter::Print(std::string_view text) {
  // Messages carry what clients sent: a line break among it would start a record of theirs.
  const std::string message = text::EscapeControls(text::TrimSuffix(text, "\n"));
  std::lock_guard lock(mutex_);
  const char* pattern = head_ == Head::kSeconds ? "%Y/%m/%d %H:%M:%S" : "%Y/%m/%d %H:%M:%E6S";
  std::string line = fmt::format("{} {}{}\n", Zone::Local().Format(pattern, SystemClock().Now()),
                                 prefix_, message);
  if (std::exchange(printing_, true)) return WriteToStderr(line);
  Defer done([this] { printing_ = false; });
  output_(line);
}

void LineWriter::SetOutput(Output output) {
  std::lock_guard lock(mutex_);
  output_.swap(output);
}

Output LineWriter::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

void LineWriter::SetHead(Head head) {
  std::lock_guard lock(mutex_);
  head_ = head;
}

void LineWriter::SetPrefix(std::string prefix) {
  std::lock_guard lock(mutex_);
  prefix_ = std::move(prefix);
}

LineWriter& Default() {
  // Never destroyed, so that a thread may log while the process exits.
  static auto* writer = new LineWriter;
  return *writer;
}

}  // namespace tovak::stdlog
