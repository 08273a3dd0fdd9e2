// The full-screen terminal.

#pragma once

#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "base/error/error.h"
#include "base/time/time.h"
#include "term/buffer.h"
#include "term/input.h"

namespace tovak::term {

struct TerminalOptions {
  bool mouse_and_paste = false;  // Has the terminal report the mouse and bracket what is pasted.
  int input = STDIN_FILENO;
  int output = STDOUT_FILENO;
};

// Holds the terminal in raw mode and on the alternate screen. A process has one at a time, used by
// one thread.
//
// A signal that ends the process (SIGTERM, SIGHUP, a crash) first gives the terminal back, console
// palette included. A program that blocks such a signal, to end in its own time, is left alone.
class Terminal {
 public:
  // Fails as "failed to initialize terminal: <cause>".
  static Result<std::unique_ptr<Terminal>> open(const TerminalOptions& options = {});

  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  // Gives the terminal back as it was found. A failure is reported on standard error.
  ~Terminal();

  // Hands `render` a blank buffer of the terminal's present size, and sends the cells that changed.
  Result<> draw(const std::function<void(Buffer&)>& render);
  // Blanks the screen, so that the next frame is sent whole.
  Result<> clear();

  // The next event. There is none after `timeout`, or as soon as one of the descriptors in `wake`
  // is readable. A terminal that has hung up is an error.
  Result<std::optional<Event>> read_event(Duration timeout, std::span<const int> wake = {});

 private:
  explicit Terminal(const TerminalOptions& options);

  Result<bool> read_input(Instant deadline, std::span<const int> wake);

  const TerminalOptions options_;
  const Attributes unshown_;
  Buffer shown_;
  Buffer next_;
  std::string bytes_;
  InputDecoder decoder_;
  Instant last_input_;
};

}  // namespace tovak::term
