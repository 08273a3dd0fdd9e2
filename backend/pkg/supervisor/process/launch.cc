#include "backend/pkg/supervisor/process/launch.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/os/env.h"
#include "base/os/file.h"
#include "base/text/text.h"
#include "base/yaml/yaml.h"

namespace tovak::supervisor {
namespace {

// The target is made anew, because a program that is still running cannot be written to.
Result<void> copyDevBinary(const std::string& from, const std::string& to) {
  auto source = TRY(os::File::Open(from), "open source {}", from);
  auto target = TRY(os::File::Recreate(to), "create destination {}", to);
  TRY(source.CopyTo(target), "copy");
  TRY(target.Chmod(0755));
  return target.Close();
}

}  // namespace

Result<std::vector<std::string>> loadEnvironment(const std::string& path) {
  std::string content = TRY(os::ReadFile(path));
  std::vector<std::string_view> lines = text::Lines(text::TrimSpace(content));
  std::vector<std::string> entries;
  if (lines.empty()) return entries;

  if (lines.front().contains('=')) {
    for (std::string_view line : lines) {
      line = text::TrimSpace(line);
      if (!line.empty() && !line.starts_with('#')) entries.emplace_back(line);
    }
    return entries;
  }
  json::Value mapping = TRY(yaml::ParseMapping(content));
  for (const auto& entry : mapping.items()) {
    entries.push_back(fmt::format("{}={}", entry.key(), json::ToText(entry.value())));
  }
  return entries;
}

Result<void> applyDevOverride(const std::string& component, const std::string& program,
                              const std::string& working_dir) {
  std::string variable =
      "LAUNCHER_DEV_BINARY_" + text::ToUpper(text::ReplaceAll(component, "-", "_"));
  std::string build = os::Getenv(variable);
  if (build.empty() || working_dir.empty()) return {};

  std::string name = os::Base(program);
  bool is_own_program = program.starts_with("./") && name != "sh" && name != "bash";
  std::string target = os::Join(working_dir, is_own_program ? name : component);
  launcherlog::Warn("[Process:{}] DEV MODE: Overriding binary {} with {}", component, target,
                    build);
  TRY(copyDevBinary(build, target), "dev binary override failed ({})", variable);
  return {};
}

}  // namespace tovak::supervisor
