// Catching signals. Nothing is blocked, so it does not matter which threads exist already. A signal
// may have one catcher at a time, and gets its earlier disposition back when that is dropped.

#pragma once

#include <csignal>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/os/fd.h"
#include "base/sync/channel.h"
#include "base/sync/task_group.h"

namespace tovak::os {

// "interrupt", "terminated", "killed".
std::string SignalName(int signal);

// Makes a write to a closed pipe or socket fail instead of ending the process. For main().
void IgnoreSigpipe();

// Signals for a poll loop; needs no thread. Throws if the process is out of descriptors.
class SignalPipe {
 public:
  SignalPipe(std::initializer_list<int> signals);
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;
  ~SignalPipe();

  // Readable while a signal waits to be taken.
  int fd() const { return pipe_.read.get(); }
  std::optional<int> Take();
  // None once the context is done.
  std::optional<int> Wait(const Context& ctx = {});

 private:
  Pipe pipe_;
  std::vector<std::pair<int, struct sigaction>> previous_;
};

// Signals for WaitAny. It holds one; those that arrive while it is full are dropped.
//
//   os::SignalChannel signals{SIGINT, SIGTERM};
//   WaitAny(signals, failed);
//   if (auto signal = signals.TryReceive()) ...
class SignalChannel : public Channel<int> {
 public:
  SignalChannel(std::initializer_list<int> signals);

 private:
  SignalPipe pipe_;
  TaskGroup tasks_;
};

}  // namespace tovak::os
