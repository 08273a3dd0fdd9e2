// The line writer under both loggers, and the process-wide instance of it.

#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tovak::stdlog {

// Receives one whole line at a time, newline included, under the writer's lock.
using Output = std::function<void(std::string_view line)>;

void WriteToStderr(std::string_view line);

// What stands at the start of each line, in local time.
enum class Head {
  kSeconds,       // 2026/01/31 23:59:59
  kMicroseconds,  // 2026/01/31 23:59:59.123456
};

// Safe for any thread; lines never interleave.
class LineWriter {
 public:
  explicit LineWriter(Output output = WriteToStderr) : output_(std::move(output)) {}

  // Writes the head, the prefix, the text and a newline, as one line whatever the text holds: its
  // control characters are escaped (text::EscapeControls), but for one newline at its end. What
  // the output itself logs meanwhile goes to standard error.
  void Print(std::string_view text);

  // Once this returns, the earlier output is not running and never will.
  void SetOutput(Output output);
  Output output() const;
  void SetHead(Head head);
  void SetPrefix(std::string prefix);

 private:
  mutable std::recursive_mutex mutex_;
  Output output_;
  Head head_ = Head::kSeconds;
  std::string prefix_;
  bool printing_ = false;
};

// The process-wide log: standard error, until it is redirected.
LineWriter& Default();

}  // namespace tovak::stdlog
