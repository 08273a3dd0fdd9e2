#pragma once

#include <string_view>

namespace tovak::supervisor {

// Takes a component's output in the pieces in which it arrives. Any thread may call it.
class LogWriter {
 public:
  virtual ~LogWriter() = default;

  virtual void Write(std::string_view output) = 0;
  // Called after each start, before that process's first output.
  virtual void SetPID(int pid) = 0;
};

}  // namespace tovak::supervisor
