// vozida, the appliance's root agent: the only program that changes the operating system.

#include <unistd.h>

#include "base/flags/flags.h"
#include "base/os/limits.h"
#include "base/os/rotating_file.h"
#include "base/os/signals.h"
#include "vozida/cmd/vozida/agent.h"
#include "vozida/internal/log/log.h"

namespace tovak::vozida {
namespace {

constexpr char kDefaultSocket[] = "/run/vozida.sock";
constexpr char kDefaultConfig[] = "/opt/tovak/vozida/config.json";
constexpr char kLogPath[] = "/opt/tovak/logs/vozida/vozida.log";
const os::RotatingFile::Options kRotation{.max_size = 50 * os::RotatingFile::kMegabyte,
                                          .max_backups = 5,
                                          .max_age_days = 7,
                                          .compress = true};

// Writes one diagnostics bundle to a file or to stdout and returns the exit status: 2 when flag
// parsing ends the run, 1 when the file or the bundle fails, 0 on success.
int runCollectDiagnostics(std::span<const std::string> arguments) {
  std::string out = "-", root = diagnostics::DefaultRoot();
  Duration timeout = 10min;
  flags::Set flags("collect-diagnostics");
  flags.Add("out", &out, "write the bundle here (\"-\" for stdout)");
  flags.Add("root", &root, "Tovak data root");
  flags.Add("timeout", &timeout, "overall collection timeout");
  if (flags.ParseOrExplain(arguments)) return 2;

  // Starts as a success that holds no open file. With "-" or an empty name it stays so, passes the
  // check below, and the bundle goes to stdout.
  Result<os::File> file;
  // Only the owner may read or write the bundle.
  if (!out.empty() && out != "-") file = os::File::Create(out, 0600);
  if (!file) {
    fmt::print(stderr, "cannot write {}: {}\n", out, file.error());
    return 1;
  }
  const int fd = *file ? file->fd() : STDOUT_FILENO;
  auto written = diagnostics::Generate(
      Context().WithTimeout(timeout),
      {.write = [fd](std::string_view data) { return os::WriteAll(fd, data); }},
      diagnostics::DefaultGenerateOptions(root));
  if (!written) {
    // Messages go to stderr, because stdout may be carrying the bundle.
    fmt::print(stderr, "bundle failed: {}\n", written.error());
    return 1;
  }
  if (*file) fmt::print(stderr, "wrote {}\n", out);
  return 0;
}

int run(std::span<const std::string> arguments) {
  // A peer that closes its end then causes a failed write instead of killing the process. Set
  // before the branch, so it covers both commands.
  os::IgnoreSigpipe();
  // Recognized only as the first argument, and before the agent's flags are parsed or its log is
  // opened.
  if (!arguments.empty() && arguments.front() == "collect-diagnostics") {
    return runCollectDiagnostics(arguments.subspan(1));
  }

  server::Options options{.socket_path = kDefaultSocket};
  std::string config_path = kDefaultConfig;
  flags::Set flags("vozida");
  flags.Add("socket", &options.socket_path, "Unix socket path");
  flags.Add("config", &config_path, "Path to config file");
  flags.Add("stub", &options.stub_mode, "Use stub executor (no real OS changes)");
  flags.Add("dev", &options.dev_mode, "Development mode (verbose logging)");
  if (const auto status = flags.ParseOrExplain(arguments)) return *status;

  os::RotatingFile log(kLogPath, kRotation);
  // Declared after `log`, so it runs first on return and takes away the callback that refers to
  // `log` before `log` is destroyed.
  Defer release_log([] { stdlog::Default().SetOutput(stdlog::WriteToStderr); });
  if (!options.dev_mode && !options.stub_mode) {
    stdlog::Default().SetOutput([&](std::string_view line) {
      // A line that cannot be written to the file goes to stderr instead of being lost.
      if (!log.Write(line)) stdlog::WriteToStderr(line);
    });
  }
  if (options.dev_mode) {
    Log("[main] running in development mode");
    // Replaces only a path that still equals the default, so another path given by flag is kept in
    // development mode.
    if (options.socket_path == kDefaultSocket) options.socket_path = "/tmp/tovak-dev/vozida.sock";
    if (config_path == kDefaultConfig) config_path = "/tmp/tovak-dev/vozida/config.json";
  }
  return RunAgent(options, config_path);
}

}  // namespace
}  // namespace tovak::vozida

int main(int argc, char** argv) {
  // These calls come before run() opens a file or starts a task.
  tovak::os::RaiseDescriptorLimit();
  tovak::os::ReturnLargeBlocks();
  tovak::os::ShareOneHeap();
  return tovak::vozida::run(tovak::flags::Arguments(argc, argv));
}
