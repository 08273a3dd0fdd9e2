#pragma once

#include "vozida/internal/services/diagnostics/bundle_writer.h"
#include "vozida/internal/services/diagnostics/redact.h"

namespace tovak::vozida::diagnostics {

// Copies the regular files below the log directories to "logs/", redacted. Of a file over the cap
// it keeps the tail, or the head if it is compressed. What cannot be read leaves a READ-ERROR.txt.
Result<void> AddLogs(const Context& ctx, const GenerateOptions& options, Redactor& redactor,
                     BundleWriter& out);

}  // namespace tovak::vozida::diagnostics
