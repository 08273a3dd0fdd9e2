// Runs the commands and the storage walk of a bundle.

#pragma once

#include <optional>

#include "vozida/internal/services/diagnostics/bundle_writer.h"
#include "vozida/internal/services/diagnostics/redact.h"
#include "vozida/internal/services/diagnostics/runner.h"
#include "vozida/internal/services/diagnostics/usage.h"

namespace tovak::vozida::diagnostics {

inline constexpr char kUpgradesUrl[] = "http://localhost:8080/api/appliance/upgrades";
inline constexpr int kFormatVersion = 1;

struct Section {
  std::string name, title;
  std::vector<CommandResult> results;
};

struct Bundle {
  Time generated_at;
  std::string hostname;
  std::vector<Section> sections;
  std::optional<Usage> usage;
  int64_t redactions = 0;
};

// Writes the first entry, collection.log, as it goes, which keeps a download from looking dead.
// Fails only when the context ends or the archive cannot be written.
Result<Bundle> Collect(const Context& ctx, const GenerateOptions& options, Redactor& redactor,
                       BundleWriter& out);

}  // namespace tovak::vozida::diagnostics
