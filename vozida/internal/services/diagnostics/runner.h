#pragma once

#include "vozida/internal/services/diagnostics/diagnostics.h"
#include "vozida/internal/services/diagnostics/redact.h"

namespace tovak::vozida::diagnostics {

struct CommandResult {
  std::string label;
  std::vector<std::string> argv;
  std::string out, err_out;  // Both redacted.
  int exit_code = 0;         // -1 after a signal.
  std::string error;         // Why it did not start or finish. An exit code is no error.
  Duration duration{};
  std::string skipped;  // Why it was not run.
};

// Runs the commands of one bundle, each bounded in time and in the output that is kept.
class Runner {
 public:
  Runner(const GenerateOptions& options, Redactor& redactor)
      : options_(options), redactor_(redactor) {}

  CommandResult Run(const Context& ctx, const Command& command);

 private:
  const GenerateOptions& options_;
  Redactor& redactor_;
};

}  // namespace tovak::vozida::diagnostics
