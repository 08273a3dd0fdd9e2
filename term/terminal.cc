#include "term/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <exception>
#include <vector>

#include "term/encoder.h"
#include "term/mode.h"
#include "term/output.h"

namespace tovak::term {
namespace {

constexpr std::string_view kEnterScreen = "\x1b[?1049h";
constexpr std::string_view kLeaveScreen = "\x1b[?1049l";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kClearScreen = "\x1b[0m\x1b[2J\x1b[H";
constexpr std::string_view kStartReports =
    "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h\x1b[?2004h";
constexpr std::string_view kStopReports =
    "\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[?2004l";

// How long the rest of a sequence may take to follow, on a slow serial line too, and how long a
// paste may pause before its end is taken as lost.
constexpr Duration kSequencePatience = 40ms;
constexpr Duration kPastePatience = 2s;

constexpr int kMaxSize = 1000;  // Any client can claim 65535 x 65535.

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT,
                                 SIGSEGV, SIGBUS, SIGFPE, SIGILL,  SIGTRAP};

// What it takes to give the terminal back, where a signal handler can reach it.
struct {
  std::atomic<bool> held = false;
  TerminalOptions options;
  termios settings;
  struct sigaction actions[NSIG];
  std::terminate_handler terminate;
} found;

// The errno of each thing that failed.
struct RestoreErrors {
  int cursor = 0;
  int screen = 0;
};

RestoreErrors restore_terminal() {
  RestoreErrors errors;
  if (!found.held.exchange(false)) return errors;
  const auto [reports, input, output] = found.options;
  if (reports) write_fully(output, kStopReports);
  if (!write_fully(output, kShowCursor)) errors.cursor = errno;
  if (tcsetattr(input, TCSANOW, &found.settings) != 0 || !write_fully(output, kLeaveScreen)) {
    errors.screen = errno;
  }
  return errors;
}

void restore_for_good() {
  restore_terminal();
  terminal_mode::restore_vt_palette();
}

void on_fatal_signal(int signal) {
  // A terminal that has stopped reading must not keep the process alive.
  alarm(2);
  restore_for_good();
  alarm(0);
  sigaction(signal, &found.actions[signal], nullptr);
  raise(signal);
}

void install_hooks() {
  // With a stack of its own the handler also runs after a stack overflow.
  static char handler_stack[1 << 16];
  stack_t stack;
  if (sigaltstack(nullptr, &stack) == 0 && (stack.ss_flags & SS_DISABLE)) {
    stack = {.ss_sp = handler_stack, .ss_size = sizeof handler_stack};
    sigaltstack(&stack, nullptr);
  }

  struct sigaction action = {};
  action.sa_handler = on_fatal_signal;
  action.sa_flags = SA_ONSTACK;
  for (int signal : kFatalSignals) {
    sigaction(signal, nullptr, &found.actions[signal]);
    if (found.actions[signal].sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
  }
  // Before the report is printed, or it would vanish with the alternate screen.
  found.terminate = std::set_terminate([] {
    restore_for_good();
    found.terminate();
  });
}

void remove_hooks() {
  for (int signal : kFatalSignals) sigaction(signal, &found.actions[signal], nullptr);
  std::set_terminate(found.terminate);
}

// A serial line has no size until someone tells it one.
Rect screen_area(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    return {0, 0, 80, 24};
  }
  return {0, 0, std::min<int>(size.ws_col, kMaxSize), std::min<int>(size.ws_row, kMaxSize)};
}

Result<> send(int fd, std::string_view bytes) {
  if (!write_fully(fd, bytes)) return Fail(Error::FromErrno());
  return {};
}

Instant now() { return std::chrono::steady_clock::now(); }

int milliseconds_until(Instant deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
}

}  // namespace

Result<std::unique_ptr<Terminal>> Terminal::open(const TerminalOptions& options) {
  constexpr std::string_view kFailed = "failed to initialize terminal";
  if (tcgetattr(options.input, &found.settings) != 0) return FailErrno(kFailed);
  found.options = options;
  found.held = true;
  install_hooks();
  std::unique_ptr<Terminal> terminal(new Terminal(options));

  termios raw = found.settings;
  cfmakeraw(&raw);
  if (tcsetattr(options.input, TCSANOW, &raw) != 0) return FailErrno(kFailed);
  TRY(send(options.output, kEnterScreen), kFailed);
  if (options.mouse_and_paste) TRY(send(options.output, kStartReports), kFailed);
  return terminal;
}

// A basic terminal is told nothing of blinking: the reversed cursor shows without it, and such a
// terminal may not know the code at all.
Terminal::Terminal(const TerminalOptions& options)
    : options_(options),
      unshown_(terminal_mode::mode() == TerminalMode::kBasic ? kBlink : Attributes{}) {}

Terminal::~Terminal() {
  const RestoreErrors errors = restore_terminal();
  remove_hooks();
  const auto complain = [](std::string_view what, int code) {
    if (code != 0)
      write_fully(STDERR_FILENO, fmt::format("{}: {}\n", what, Error::FromErrno(code)));
  };
  complain("Failed to show the cursor", errors.cursor);
  complain("Failed to restore terminal", errors.screen);
}

Result<> Terminal::draw(const std::function<void(Buffer&)>& render) {
  const Rect area = screen_area(options_.output);
  bytes_.clear();
  if (area != shown_.area()) {
    shown_.reset(area.width, area.height);
    bytes_.append(kHideCursor).append(kClearScreen);
  }
  next_.reset(area.width, area.height);
  render(next_);
  encode_changes(shown_, next_, bytes_, unshown_);
  std::swap(shown_, next_);
  return send(options_.output, bytes_);
}

Result<> Terminal::clear() {
  shown_.clear(shown_.area());
  return send(options_.output, kClearScreen);
}

Result<std::optional<Event>> Terminal::read_event(Duration timeout, std::span<const int> wake) {
  const Instant deadline = now() + timeout;
  for (;;) {
    if (auto event = decoder_.next()) return event;
    const Instant give_up_at =
        decoder_.incomplete()
            ? last_input_ + (decoder_.pasting() ? kPastePatience : kSequencePatience)
            : Instant::max();
    if (!TRY(read_input(std::min(deadline, give_up_at), wake))) {
      return now() >= give_up_at ? decoder_.give_up() : std::nullopt;
    }
    if (now() >= deadline) return decoder_.next();
  }
}

// Returns whether anything came.
Result<bool> Terminal::read_input(Instant deadline, std::span<const int> wake) {
  std::vector<pollfd> watched = {{.fd = options_.input, .events = POLLIN}};
  for (int fd : wake) watched.push_back({.fd = fd, .events = POLLIN});
  while (poll(watched.data(), watched.size(), milliseconds_until(deadline)) < 0) {
    if (errno != EINTR) return Fail(Error::FromErrno());
  }
  if (watched[0].revents == 0) return false;

  char bytes[4096];
  const ssize_t size = read(options_.input, bytes, sizeof bytes);
  if (size == 0) return Fail("the terminal has hung up");
  if (size < 0) {
    if (errno == EINTR || errno == EAGAIN) return false;
    return Fail(Error::FromErrno());
  }
  decoder_.feed({bytes, static_cast<size_t>(size)});
  last_input_ = now();
  return true;
}

}  // namespace tovak::term
