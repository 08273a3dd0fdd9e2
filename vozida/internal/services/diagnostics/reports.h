// The pages of a bundle: Markdown that also reads well as plain text, and the manifest.

#pragma once

#include <set>
#include <string>

#include "vozida/internal/services/diagnostics/collector.h"

namespace tovak::vozida::diagnostics {

// "1023 B", "1.5 KiB", "32.0 MiB".
std::string HumanBytes(int64_t bytes);

std::string RenderSection(const Section& section);
std::string RenderSummary(const Bundle& bundle);
std::string RenderManifest(const Bundle& bundle);
// Directories below `threshold` bytes are summed up, unless they are to be always shown.
std::string RenderStorage(const Usage& usage, const std::set<std::string>& always_shown,
                          int64_t threshold = 10 << 20);

}  // namespace tovak::vozida::diagnostics
