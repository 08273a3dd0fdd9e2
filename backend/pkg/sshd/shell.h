#pragma once

#include <sys/ioctl.h>

#include <string>

#include "base/os/process.h"

namespace tovak::sshd {

// The first of the usual shells that exists.
Result<std::string> PickShell();

// An interactive shell on a pseudo-terminal of its own. Dropping it hangs up and collects the
// shell, by force if that takes more than a moment.
class Shell {
 public:
  // A size without rows or without columns leaves the terminal's default.
  static Result<Shell> Start(const std::string& program, const std::string& term, winsize size);
  Shell(Shell&&) = default;
  ~Shell();

  // The master side. Non-blocking; reading fails once the shell and its descendants have let go.
  int terminal() const { return terminal_.get(); }
  const os::Process& process() const { return process_; }

  void Resize(winsize size) const { ioctl(terminal(), TIOCSWINSZ, &size); }

 private:
  Shell(os::Fd terminal, os::Process process)
      : terminal_(std::move(terminal)), process_(std::move(process)) {}

  os::Fd terminal_;
  os::Process process_;
};

}  // namespace tovak::sshd
