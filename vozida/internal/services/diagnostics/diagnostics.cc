#include "vozida/internal/services/diagnostics/diagnostics.h"

#include "base/text/regex.h"
#include "base/text/text.h"
#include "vozida/internal/services/diagnostics/logs.h"
#include "vozida/internal/services/diagnostics/reports.h"

namespace tovak::vozida::diagnostics {
namespace {

// The directories that support always asks about, however small they are.
std::set<std::string> landmarks(const std::string& root) {
  std::set<std::string> dirs;
  for (const char* dir : {"logs", "logs/logdb", "software", "seeds", "launcher", "launcher/cache",
                          "data", "etc_overlay"}) {
    dirs.insert(os::Join(root, dir));
  }
  return dirs;
}

}  // namespace

Result<void> Generate(const Context& ctx, const Output& output,
                      const GenerateOptions& options) try {
  BundleWriter out(output);
  Redactor redactor;
  Bundle bundle = TRY(Collect(ctx, options, redactor, out));
  for (const Section& section : bundle.sections)
    TRY(out.Add(section.name + ".md", RenderSection(section)));
  if (const auto& usage = bundle.usage)
    TRY(out.Add("storage-usage.md", RenderStorage(*usage, landmarks(usage->root))));
  TRY(AddLogs(ctx, options, redactor, out));
  bundle.redactions = redactor.Count();
  TRY(out.Add("manifest.json", RenderManifest(bundle)));
  TRY(out.Add("SUMMARY.md", RenderSummary(bundle)));
  return out.Close();
} catch (const std::exception& fault) {
  return Fail("diagnostics bundle panicked: {}", fault.what());
}

std::string BundleFilename(std::string_view host, Time time) {
  const std::string plain =
      text::Regex::OverBytes("[^A-Za-z0-9._-]+").ReplaceAll(host, [](const auto&) { return "-"; });
  const std::string_view name = text::Trim(plain, "-");
  return fmt::format("tovak-debug-{}-{}.zip", name.empty() ? "appliance" : name,
                     Zone::Utc().Format("%Y-%m-%dT%H%M%SZ", time));
}

}  // namespace tovak::vozida::diagnostics
