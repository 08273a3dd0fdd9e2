#include "vozida/internal/services/diagnostics/reports.h"

#include <algorithm>

#include "base/text/text.h"

namespace tovak::vozida::diagnostics {
namespace {

constexpr size_t kLargestDirectories = 40;

using DirFilter = std::function<bool(const DirNode&)>;

// How many results have something in that field.
int countWith(const Bundle& bundle, std::string CommandResult::* field) {
  int count = 0;
  for (const Section& section : bundle.sections) {
    for (const CommandResult& result : section.results) count += !(result.*field).empty();
  }
  return count;
}

std::string fenced(std::string_view heading, std::string_view output) {
  output = text::TrimRight(output, "\n");
  return output.empty() ? "" : fmt::format("{}```\n{}\n```\n\n", heading, output);
}

std::string renderResult(const CommandResult& result) {
  std::string out =
      fmt::format("## {}\n\n```console\n$ {}\n```\n\n", result.label, text::Join(result.argv, " "));
  if (!result.skipped.empty()) return out + fmt::format("> **Skipped** — {}\n\n", result.skipped);
  if (!result.error.empty()) out += fmt::format("> **Could not run** — {}\n\n", result.error);
  if (result.exit_code != 0) out += fmt::format("> Exit code `{}`\n\n", result.exit_code);
  out += fenced("", result.out) + fenced("stderr:\n\n", result.err_out);
  if (result.out.empty() && result.err_out.empty() && result.error.empty())
    out += "_(no output)_\n\n";
  return out;
}

std::string renderFacts(const Bundle& bundle) {
  std::string out = "| | |\n|---|---|\n";
  out += fmt::format("| Host | {} |\n", bundle.hostname);
  out += fmt::format("| Generated | {} UTC |\n",
                     Zone::Utc().Format("%Y-%m-%d %H:%M:%S", bundle.generated_at));
  out += fmt::format("| Bundle format | v{} |\n", kFormatVersion);
  out += fmt::format("| Secrets redacted | {} |\n", bundle.redactions);
  out += fmt::format("| Commands that failed to run | {} |\n",
                     countWith(bundle, &CommandResult::error));
  out += fmt::format("| Commands deliberately skipped | {} |\n",
                     countWith(bundle, &CommandResult::skipped));
  if (const auto& usage = bundle.usage) {
    out += fmt::format("| Storage walked | {} across {} files |\n", HumanBytes(usage->total_bytes),
                       usage->total_files);
    if (usage->truncated)
      out += "| **Storage walk truncated** | hit the file cap; totals are a floor, not exact |\n";
  }
  return out + "\n";
}

std::string renderProblems(const Bundle& bundle) {
  std::string list;
  for (const Section& section : bundle.sections) {
    for (const CommandResult& result : section.results) {
      if (!result.error.empty()) {
        list +=
            fmt::format("- **{} / {}** — failed: {}\n", section.title, result.label, result.error);
      } else if (!result.skipped.empty()) {
        list += fmt::format("- **{} / {}** — skipped: {}\n", section.title, result.label,
                            result.skipped);
      }
    }
  }
  if (list.empty()) return "";
  return "## Collection problems\n\n"
         "These did not run. That is itself diagnostic -- a missing binary or a\n"
         "guarded skip often explains the fault being investigated.\n\n" +
         list + "\n";
}

json::Value describe(const Section& section) {
  json::Value commands = json::Value::array();
  for (const CommandResult& result : section.results) {
    json::Value entry = {{"label", result.label},
                         {"argv", json::ToValue(result.argv)},
                         {"exit_code", result.exit_code}};
    if (!result.error.empty()) entry["error"] = result.error;
    if (!result.skipped.empty()) entry["skipped"] = result.skipped;
    entry["output_bytes"] = result.out.size() + result.err_out.size();
    commands.push_back(std::move(entry));
  }
  return {{"name", section.name}, {"title", section.title}, {"commands", commands}};
}

std::string renderFilesystems(const Usage& usage) {
  std::string out =
      "## Per filesystem\n\n| Filesystem (device) | Apparent | Allocated | Files "
      "|\n|---|---:|---:|---:|\n";
  for (const auto& [device, total] : usage.filesystems) {
    out += fmt::format("| {} | {} | {} | {} |\n", device, HumanBytes(total.bytes),
                       HumanBytes(total.alloc_bytes), total.files);
  }
  out += fmt::format("\nTotal apparent {}, allocated {}, across {} files.\n",
                     HumanBytes(usage.total_bytes), HumanBytes(usage.total_alloc_bytes),
                     usage.total_files);
  return out +
         "\nApparent and allocated diverge on sparse files and SQLite WAL; chasing the\n"
         "difference is usually a dead end.\n\n";
}

std::string renderAges(const Usage& usage) {
  std::string out =
      "## By age\n\n"
      "Old bytes dominating means rotation stopped firing, not that the box is busy.\n\n"
      "| Age | Bytes | Files |\n|---|---:|---:|\n";
  for (const AgeBucket& bucket : kAgeBuckets) {
    auto in = [&](const auto& sums) {
      return sums.contains(bucket.name) ? sums.at(bucket.name) : 0;
    };
    out += fmt::format("| {} | {} | {} |\n", bucket.name, HumanBytes(in(usage.bytes_by_age)),
                       in(usage.files_by_age));
  }
  return out + "\n";
}

std::string renderLargestFiles(const std::vector<FileInfo>& files) {
  if (files.empty()) return "";
  std::string out = "## Largest files\n\n| Size | Modified | Path |\n|---:|---|---|\n";
  for (const FileInfo& file : files) {
    out += fmt::format("| {} | {} | `{}` |\n", HumanBytes(file.bytes),
                       Zone::Utc().Format("%Y-%m-%d %H:%M", file.mod_time), file.path);
  }
  return out + "\n";
}

void gatherBelow(const DirNode& node, const DirFilter& shown, std::vector<const DirNode*>& found) {
  for (const DirNode& child : node.children) {
    if (shown(child)) found.push_back(&child);
    gatherBelow(child, shown, found);
  }
}

std::string renderLargestDirectories(const DirNode& tree, const DirFilter& shown) {
  std::vector<const DirNode*> dirs;
  gatherBelow(tree, shown, dirs);
  std::ranges::sort(dirs, std::greater(), [](const DirNode* dir) { return dir->total.bytes; });
  dirs.resize(std::min(dirs.size(), kLargestDirectories));
  std::string out = "## Largest directories\n\n| Size | Files | Path |\n|---:|---:|---|\n";
  for (const DirNode* dir : dirs) {
    out += fmt::format("| {} | {} | `{}` |\n", HumanBytes(dir->total.bytes), dir->total.files,
                       dir->path);
  }
  return out + "\n";
}

void renderTree(const DirNode& node, const DirFilter& shown, const std::string& indent,
                std::string& out) {
  out += fmt::format("{}{:<10} {:6} files  {}\n", indent, HumanBytes(node.total.bytes),
                     node.total.files, indent.empty() ? node.path : os::Base(node.path));
  int64_t hidden = 0, hidden_bytes = 0;
  for (const DirNode& child : node.children) {
    if (shown(child)) {
      renderTree(child, shown, indent + "  ", out);
    } else {
      hidden++;
      hidden_bytes += child.total.bytes;
    }
  }
  if (hidden > 0)
    out += fmt::format("{}  {:<10} {} other entries below threshold\n", indent,
                       HumanBytes(hidden_bytes), hidden);
}

}  // namespace

std::string HumanBytes(int64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  constexpr std::string_view kUnits = "KMGTP";
  size_t unit = 0;
  int64_t divisor = 1024;
  for (; bytes / divisor >= 1024 && unit + 1 < kUnits.size(); ++unit) divisor *= 1024;
  return fmt::format("{:.1f} {}iB", static_cast<double>(bytes) / divisor, kUnits[unit]);
}

std::string RenderSection(const Section& section) {
  std::string out = fmt::format("# {}\n\n", section.title);
  for (const CommandResult& result : section.results) out += renderResult(result);
  return out;
}

std::string RenderSummary(const Bundle& bundle) {
  std::string out = "# Tovak appliance debug bundle\n\n" + renderFacts(bundle) +
                    renderProblems(bundle) + "## Contents\n\n";
  for (const Section& section : bundle.sections)
    out += fmt::format("- [{}]({}.md)\n", section.title, section.name);
  if (bundle.usage) out += "- [Storage usage](storage-usage.md)\n";
  return out +
         "- `logs/` — component logs, including rotated and compressed history\n"
         "- `manifest.json` — the same facts, machine-readable\n\n"
         "---\n\n"
         "All secrets in this bundle are redacted. Values are replaced by a stable\n"
         "`<redacted:sha256=...>` fingerprint, so two bundles can be compared without\n"
         "either exposing the value.\n";
}

std::string RenderManifest(const Bundle& bundle) {
  json::Value manifest = {{"format_version", kFormatVersion},
                          {"generated_at", bundle.generated_at.Rfc3339()},
                          {"hostname", bundle.hostname},
                          {"redactions", bundle.redactions},
                          {"failed_commands", countWith(bundle, &CommandResult::error)},
                          {"skipped_commands", countWith(bundle, &CommandResult::skipped)},
                          {"sections", json::Value::array()}};
  for (const Section& section : bundle.sections) manifest["sections"].push_back(describe(section));
  if (bundle.usage) manifest["storage"] = json::ToValue(*bundle.usage);

  // Safe to paste into a web page. These characters occur only inside strings.
  std::string out = json::Dump(manifest, {.indent = 2});
  for (auto [plain, escape] : {text::Halves("<", "\\u003c"), {">", "\\u003e"}, {"&", "\\u0026"}}) {
    out = text::ReplaceAll(out, plain, escape);
  }
  return out;
}

std::string RenderStorage(const Usage& usage, const std::set<std::string>& always_shown,
                          int64_t threshold) {
  const DirFilter shown = [&](const DirNode& dir) {
    return dir.total.bytes >= threshold || always_shown.contains(dir.path);
  };
  std::string out = fmt::format("# Storage usage\n\nWalked `{}` at full depth.\n\n", usage.root);
  if (usage.truncated)
    out += "> **Truncated** — the walk hit its file cap. Totals below are a floor.\n\n";
  out += renderFilesystems(usage) + renderAges(usage) + renderLargestFiles(usage.largest_files);
  out += renderLargestDirectories(usage.tree, shown) + "## Tree\n\n```\n";
  renderTree(usage.tree, shown, "", out);
  out += "```\n\n";
  if (!usage.errors.empty()) out += "## Unreadable entries\n\n";
  for (const std::string& error : usage.errors) out += fmt::format("- {}\n", error);
  return out;
}

}  // namespace tovak::vozida::diagnostics
