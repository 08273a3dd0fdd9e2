#include "backend/pkg/sshd/shell.h"

#include <array>
#include <csignal>
#include <cstdlib>

#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::sshd {
namespace {

constexpr std::string_view kShells[] = {"/bin/ash", "/bin/sh"};
constexpr Duration kHangUpGrace = 2s;

}  // namespace

Result<std::string> PickShell() {
  for (const std::string_view candidate : kShells) {
    if (std::string path(candidate); os::Exists(path)) return path;
  }
  return Fail("none of [{}] exist", text::Join(kShells, " "));
}

Result<Shell> Shell::Start(const std::string& program, const std::string& term, winsize size) {
  os::Fd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  std::array<char, 64> name{};
  if (!master || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0 ||
      ptsname_r(master.get(), name.data(), name.size()) != 0) {
    return FailErrno("open /dev/ptmx");
  }
  const os::File slave = TRY(os::File::Open(name.data(), O_RDWR | O_NOCTTY));
  if (size.ws_row > 0 && size.ws_col > 0) ioctl(master.get(), TIOCSWINSZ, &size);

  const auto stream = os::Stream::Of(slave.fd());
  const os::Command command{.argv = {program, "-i"},
                            .env = {"TERM=" + term},
                            .in = stream,
                            .out = stream,
                            .err = stream,
                            .own_terminal = true};
  os::Process process = TRY(os::Process::Start(command));
  return Shell(std::move(master), std::move(process));
}

Shell::~Shell() {
  if (!terminal_) return;
  terminal_.Reset();
  if (process_.Exited()) return;
  process_.SignalGroup(SIGHUP);
  if (!process_.Wait(Context().WithTimeout(kHangUpGrace))) process_.SignalGroup(SIGKILL);
}

}  // namespace tovak::sshd
