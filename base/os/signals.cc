/*
 * Turns signals into bytes in a pipe, so that ordinary code can wait for them. The handler finds
 * the signal's pipe in a global table and writes the number there; Take and Wait read it back, and
 * SignalChannel's task passes it on to a channel.
 */
#include "base/os/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace tovak::os {
namespace {

// For each signal, the pipe of its catcher.
std::atomic<const Pipe*> catchers[NSIG];
// Lets a catcher outwait a handler that has already picked up its pipe.
std::atomic<int> handlers_running;

void handle(int signal) {
  // The interrupted code may be about to read errno, which write can change.
  const int saved_errno = errno;
  // Counted before the table is read: the destructor clears the entry and then waits for zero, so
  // no handler is left holding a dead pipe.
  ++handlers_running;
  if (const Pipe* pipe = catchers[signal]) {
    const char byte = static_cast<char>(signal);
    (void)!write(pipe->write.get(), &byte, 1);
  }
  --handlers_running;
  errno = saved_errno;
}

}  // namespace

std::string SignalName(int signal) {
  std::string name = strsignal(signal);
  // "Interrupt" becomes "interrupt", but a name like "CPU time limit exceeded" keeps its capitals.
  if (name.size() > 1 && std::islower(name[1]) != 0) {
    name[0] = static_cast<char>(std::tolower(name[0]));
  }
  return name;
}

void IgnoreSigpipe() { std::signal(SIGPIPE, SIG_IGN); }

SignalPipe::SignalPipe(std::initializer_list<int> signals) {
  // Non-blocking at both ends: a full pipe cannot hang the handler, nor an empty one Take.
  auto pipe = MakePipe(O_NONBLOCK);
  if (!pipe) throw std::runtime_error(pipe.error().message());
  pipe_ = *std::move(pipe);

  struct sigaction action{};
  action.sa_handler = handle;
  action.sa_flags = SA_RESTART;
  for (int signal : signals) {
    // Set before the handler is installed, so that the first signal already finds its pipe.
    catchers[signal] = &pipe_;
    auto& [number, previous] = previous_.emplace_back();
    number = signal;
    sigaction(signal, &action, &previous);
  }
}

SignalPipe::~SignalPipe() {
  for (const auto& [signal, previous] : previous_) {
    sigaction(signal, &previous, nullptr);
    catchers[signal] = nullptr;
  }
  while (handlers_running > 0) std::this_thread::yield();
}

std::optional<int> SignalPipe::Take() {
  char byte = 0;
  if (read(fd(), &byte, 1) != 1) return std::nullopt;
  return byte;
}

std::optional<int> SignalPipe::Wait(const Context& ctx) {
  while (Await(ctx, fd(), POLLIN)) {
    // Another reader may have emptied the pipe since the poll; then wait again.
    if (auto signal = Take()) return signal;
  }
  return std::nullopt;
}

// The task group is declared after the pipe and so is destroyed before it.
SignalChannel::SignalChannel(std::initializer_list<int> signals) : Channel(1), pipe_(signals) {
  tasks_.Go([this](const Context& ctx) {
    while (auto signal = pipe_.Wait(ctx)) TrySend(*signal);
  });
}

}  // namespace tovak::os
