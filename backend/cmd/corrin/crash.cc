/*
 * Reports fatal signals and std::terminate to a crash file and standard error. SetupCrashOutput
 * opens the file, keeps a descriptor for it in crash_fd and installs both handlers, which build
 * their text in a Report. An unhandled exception takes two steps: onTerminate writes its text and
 * aborts, and SIGABRT then brings onFatalSignal to write the stack. StackTrace uses the same
 * Report but returns the text.
 */
#include "backend/cmd/corrin/crash.h"

#include <unistd.h>
#include <unwind.h>

#include <csignal>
#include <exception>
#include <string_view>

#include "backend/cmd/corrin/log.h"
#include "backend/cmd/corrin/paths.h"
#include "base/os/file.h"

// Where the program was loaded; the linker provides it.
extern "C" const char __executable_start;  // NOLINT(bugprone-reserved-identifier)

namespace tovak::corrin {
namespace {

// Checked only at setup: a file above 1,048,576 bytes is emptied, one of exactly that size is
// kept.
constexpr int64_t kMaxCrashFileSize = 1 << 20;
constexpr int kFatalSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP};

// Set before the handlers are installed and kept open from then on.
int crash_fd = -1;
// Lets the handler run when the fault is that the main thread's stack is used up.
char signal_stack[64 << 10];

// Text put together without the heap, which may be what is broken. What does not fit is dropped.
class Report {
 public:
  template <typename... Args>
  void Add(fmt::format_string<Args...> format, Args&&... args) {
    // The returned position never passes the limit given, so end_ stays within text_.
    end_ = fmt::format_to_n(end_, std::end(text_) - end_, format, std::forward<Args>(args)...).out;
  }

  void AddStack() { _Unwind_Backtrace(addFrame, this); }

  void Emit() const {
    for (int fd : {crash_fd, STDERR_FILENO}) (void)!write(fd, text_, text().size());
  }

  std::string_view text() const { return {text_, end_}; }

 private:
  static _Unwind_Reason_Code addFrame(_Unwind_Context* frame, void* self) {
    auto& report = *static_cast<Report*>(self);
    // Taking off the load address gives an offset into the program: loaded at 0x5000, an address
    // of 0x5a10 prints as 0xa10.
    report.Add("\t{:#x}\n",
               _Unwind_GetIP(frame) - reinterpret_cast<uintptr_t>(&__executable_start));
    return report.end_ == std::end(report.text_) ? _URC_END_OF_STACK : _URC_NO_REASON;
  }

  char text_[2048];
  char* end_ = text_;
};

// The disposition is the default again by now, so raising the signal ends the process.
void onFatalSignal(int signal) {
  Report report;
  report.Add("corrin: fatal signal {}\n", signal);
  report.AddStack();
  report.Emit();
  // The signal is blocked while its handler runs, so this one takes effect on return.
  raise(signal);
}

[[noreturn]] void onTerminate() {
  Report report;
  try {
    // Rethrowing is how to reach the text. Without a current exception the report stays empty.
    if (auto exception = std::current_exception()) std::rethrow_exception(exception);
  } catch (const std::exception& exception) {
    report.Add("corrin: unhandled exception: {}\n", exception.what());
  } catch (...) {
    report.Add("corrin: unhandled exception\n");
  }
  report.Emit();
  std::abort();
}

Result<void> installHandlers() {
  std::set_terminate(onTerminate);
  const stack_t stack{.ss_sp = signal_stack, .ss_size = sizeof signal_stack};
  if (sigaltstack(&stack, nullptr) != 0) return FailErrno("sigaltstack");
  struct sigaction action{};
  action.sa_handler = onFatalSignal;
  // SA_RESETHAND also means that a second fault of the same kind inside the handler ends the
  // process instead of looping.
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int signal : kFatalSignals) {
    if (sigaction(signal, &action, nullptr) != 0) return FailErrno("sigaction");
  }
  return {};
}

}  // namespace

void SetupCrashOutput() {
  const std::string path = paths::CorrinCrashLog();
  (void)os::MkdirAll(os::Dir(path));
  // O_NOFOLLOW refuses a link under this name, and O_NONBLOCK keeps a FIFO without a reader from
  // blocking startup.
  auto file = os::File::Open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (!file) return Log("Warning: cannot open crash output {}: {}", path, file.error());

  if (auto info = file->Stat(); info && info->size > kMaxCrashFileSize) {
    if (auto emptied = file->Truncate(0); !emptied) {
      Log("Warning: cannot truncate crash output {}: {}", path, emptied.error());
    }
  }
  // The handlers need a descriptor that outlives file, and started programs must not inherit it.
  crash_fd = fcntl(file->fd(), F_DUPFD_CLOEXEC, 0);
  if (auto set = crash_fd < 0 ? FailErrno("dup") : installHandlers(); !set) {
    Log("Warning: cannot set crash output: {}", set.error());
  }
}

std::string StackTrace() {
  Report report;
  report.AddStack();
  return std::string(report.text());
}

}  // namespace tovak::corrin
