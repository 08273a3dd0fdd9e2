/*
 * Builds Run and Do on the virtual RunCommand, so that an implementation supplies only the launch
 * and failures read alike everywhere.
 */
#include "vozida/internal/executor/executor.h"

#include "base/text/text.h"

namespace tovak::vozida::executor {

Result<std::string> Executor::Run(const Context& ctx, Argv argv, std::string_view what) {
  return Outcome(RunCommand(ctx, std::move(argv)), what);
}

Result<void> Executor::Do(const Context& ctx, Argv argv, std::string_view what) {
  TRY(Run(ctx, std::move(argv), what));
  return {};
}

Result<std::string> Outcome(const os::Output& ran, std::string_view what) {
  // Tools end their messages with a newline, which would split the error before its cause.
  TRY(ran.result, "{}: {}", what, text::TrimSpace(ran.err));
  return std::string(text::TrimSpace(ran.out));
}

}  // namespace tovak::vozida::executor
