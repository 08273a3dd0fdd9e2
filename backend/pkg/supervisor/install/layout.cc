#include "backend/pkg/supervisor/install/layout.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/supervisor/polling/polling.h"
#include "base/os/env.h"
#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::supervisor {
namespace {

constexpr std::string_view kMarker = ".installation_hash";

Result<void> checkPathElement(std::string_view what, std::string_view value) {
  if (os::IsSafeName(value)) return {};
  return Fail("unsafe {} {}", what, text::Quote(value));
}

}  // namespace

std::string Layout::CacheDir() const { return os::Join(data_dir, "..", "launcher", "cache"); }

std::string Layout::SoftwareLink(std::string_view component) const {
  return os::Join(software_dir, component);
}

std::string Layout::DataLink(std::string_view component) const {
  return os::Join(data_dir, component);
}

Result<void> Build::Check() const {
  TRY(checkPathElement("component name", name));
  if (!version.empty()) TRY(checkPathElement("version", version));
  if (!sha256.empty()) TRY(checkPathElement("hash", sha256));
  return {};
}

std::string Build::DirName() const {
  return fmt::format("{}-{}-{}", name, version, ShortHash(sha256));
}

std::string Build::PackageName() const {
  return fmt::format("{}-{}-{}-{}.apk", name, version, packageclient::kArchitecture,
                     ShortHash(sha256));
}

bool mockDeps() { return os::Getenv("LAUNCHER_MOCK_DEPS") == "true"; }

std::optional<splitAPKFilenameResult> splitAPKFilename(std::string_view file,
                                                       std::string_view component) {
  std::string prefix = fmt::format("{}-", component);
  if (!file.starts_with(prefix)) return std::nullopt;
  auto parts = text::Split(file.substr(prefix.size()), "-", 3);
  if (parts.size() < 2) return std::nullopt;
  return splitAPKFilenameResult{std::string(parts[0]), std::string(parts[1])};
}

Result<void> writeInstallationHash(const std::string& dir, std::string_view hash) {
  return os::ReplaceFile(os::Join(dir, kMarker), hash);
}

bool verifyInstallationHash(const std::string& dir, std::string_view hash) {
  auto marker = os::ReadFile(os::Join(dir, kMarker));
  return marker && *marker == hash;
}

Result<void> createOrUpdateSymlink(const std::string& target, const std::string& link) {
  // A link cannot be renamed over a directory, not even an empty one.
  if (auto old = os::Lstat(link); old && old->IsDir()) {
    TRY(os::Remove(link), "failed to remove old symlink");
  }
  TRY(os::ReplaceSymlink(target, link), "failed to create symlink");
  launcherlog::Info("[Supervisor] Created symlink: {} -> {}", link, target);
  return {};
}

std::string resolveCurrentVersionDir(const std::string& link) {
  auto target = os::RealPath(link);
  return target ? os::Base(*target) : "";
}

}  // namespace tovak::supervisor
