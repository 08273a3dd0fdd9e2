#include "vozida/internal/services/diagnostics/runner.h"

#include <csignal>

#include "base/os/below.h"
#include "base/os/process.h"

namespace tovak::vozida::diagnostics {
namespace {

// Some commands pass on what korvend gives them, and that need not end.
constexpr size_t kMaxOutput = 4 << 20;

os::Process::Reader keepHead(std::string& text) {
  return [&text](std::string_view piece) {
    if (text.size() > kMaxOutput) return;
    text += piece;
    if (text.size() > kMaxOutput) text += "\n[bundle] this output was cut off here\n";
  };
}

// As os::Run, but `result` tells only why the program did not start or was stopped.
os::Output capture(const Context& ctx, std::vector<std::string> argv, os::Stream in = {}) {
  // In a group of its own, so that a time-out also ends the pipelines of a shell.
  auto process = os::Process::Start({.argv = std::move(argv), .in = in, .own_group = true});
  if (!process) return {.result = Fail(process.error())};
  os::Output ran;
  ran.result = process->DrainUntilExit(ctx, keepHead(ran.out), keepHead(ran.err));
  if (!ran.result) process->SignalGroup(SIGKILL);
  const auto status = process->Wait();
  if (!status) return {.result = Fail(status.error())};
  ran.status = *status;
  return ran;
}

os::Output execute(const Context& ctx, const Command& command, const GenerateOptions& options) {
  if (options.run_command) return options.run_command(ctx, command.argv);
  const std::string& root = options.root;
  if (command.input.empty()) return capture(ctx, command.argv);
  const std::string& program = command.argv.front();
  const auto file = os::OpenRegularBelow(root, command.input);
  if (file) return capture(ctx, {program}, os::Stream::Of(file->fd()));
  // Not a fault of the collection: these files are missing until the first update.
  return {.err = fmt::format("{}: {}\n", program, file.error()), .status = os::ExitStatus{1}};
}

}  // namespace

CommandResult Runner::Run(const Context& ctx, const Command& command) try {
  if (command.argv.empty()) return {.label = command.label, .error = "no command specified"};
  const Instant start = SystemClock().Monotonic();
  const os::Output ran = execute(ctx.WithTimeout(options_.command_timeout), command, options_);
  CommandResult result{.label = command.label, .argv = command.argv};
  result.duration = SystemClock().Since(start);
  result.out = redactor_.Text(ran.out);
  result.err_out = redactor_.Text(ran.err);
  if (!ran.result && ran.result.error().Is(kErrDeadlineExceeded)) {
    result.error = fmt::format("timed out after {}", options_.command_timeout);
  } else if (ran.status) {
    result.exit_code = ran.status->code;
  } else if (!ran.result) {
    result.error = ran.result.error().message();
  }
  return result;
} catch (const std::exception& fault) {
  return {.label = command.label,
          .argv = command.argv,
          .error = fmt::format("panic while running command: {}", fault.what())};
}

}  // namespace tovak::vozida::diagnostics
