// corrin, the appliance's root supervisor. No update replaces it, so it stays small and plain.

#include <fcntl.h>
#include <unistd.h>

#include "backend/cmd/corrin/crash.h"
#include "backend/cmd/corrin/log.h"
#include "backend/cmd/corrin/paths.h"
#include "backend/cmd/corrin/supervisor.h"
#include "base/os/limits.h"

namespace tovak::corrin {
namespace {

const os::RotatingFile::Options kRotation{.max_size = 10 * os::RotatingFile::kMegabyte,
                                          .max_backups = 3,
                                          .max_age_days = 14,
                                          .compress = true};

// Were one of them closed, a file of ours would get its number, and korvend get that file.
void openStandardStreams() {
  for (int fd = 0; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) open("/dev/null", O_RDWR);
  }
}

int run(std::vector<std::string> arguments) {
  openStandardStreams();
  os::RaiseDescriptorLimit();
  os::RotatingFile log(paths::CorrinLog(), kRotation);
  SetLogOutput(&log);
  SetupCrashOutput();
  os::RotatingFile console(paths::VozidaConsoleLog(), kRotation);
  return Supervisor(std::move(arguments), Account::ResolveTovakUser(), log, console, SystemClock())
      .Run();
}

}  // namespace
}  // namespace tovak::corrin

int main(int argc, char** argv) { return tovak::corrin::run({argv + 1, argv + argc}); }
