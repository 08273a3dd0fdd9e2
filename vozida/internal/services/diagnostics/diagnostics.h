// The support bundle: command outputs, logs and a storage report in one zip archive, with secrets
// redacted. It is streamed while it is collected.

#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/archive/stream.h"
#include "base/os/process.h"
#include "base/sync/context.h"

namespace tovak::vozida::diagnostics {

struct Command {
  std::string label;
  std::vector<std::string> argv;
  bool requires_idle_upgrade = false;
  // For a `cat` of a file that korvend could replace by a link: its path below the data root. It is
  // opened with care and becomes the program's input, in place of the arguments.
  std::string input{};
};

struct SectionSpec {
  std::string name;  // Its page is "<name>.md".
  std::string title;
  std::vector<Command> commands;
};

// Runs a command of the bundle in place of a process of its own.
using CommandRunner = std::function<os::Output(const Context&, std::vector<std::string> argv)>;

struct GenerateOptions {
  std::string root;
  std::vector<SectionSpec> sections;
  std::vector<std::string> log_dirs;
  bool skip_usage = false;
  int64_t max_log_bytes = 32 << 20;  // Of each file.
  Duration command_timeout = 30s;
  std::function<bool(const Context&)> upgrade_in_flight;  // Unset, korvend is asked.
  CommandRunner run_command;  // Unset, each command is a process of its own.
};

struct Output {
  archive::Sink write;
  std::function<Result<void>()> flush;  // Optional.
};

// TOVAK_HOME, or /opt/tovak.
std::string DefaultRoot();
GenerateOptions DefaultGenerateOptions(const std::string& root);
// For the stub executor, which keeps what would be the machine's files below `stub_root` (/var/log
// at <stub_root>/var/log): the same bundle from those files, with every command, the probe of
// korvend included, handed to `run`.
GenerateOptions StubGenerateOptions(const std::string& stub_root, CommandRunner run);

// Succeeds only when the archive is complete. A command or a file that fails is reported inside it.
Result<void> Generate(const Context& ctx, const Output& output, const GenerateOptions& options);

// "tovak-debug-<host>-2025-03-01T142233Z.zip", fit for a header whatever the host is called.
std::string BundleFilename(std::string_view host, Time time);

}  // namespace tovak::vozida::diagnostics
