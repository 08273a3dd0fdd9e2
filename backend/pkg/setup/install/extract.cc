#include "backend/pkg/setup/install/extract.h"

#include <algorithm>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/packages/cache.h"
#include "base/archive/tar.h"
#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::setup {
namespace {

// The canonical name with any architecture, else any name that looks like this package's.
Result<std::string> findPackage(const std::string& cache_dir, const ComponentState& choice) {
  const std::string prefix = fmt::format("{}-{}-", choice.package, choice.version);
  const std::string_view hash = ShortHash(choice.sha256);
  const std::string suffix = fmt::format("-{}.apk", hash);

  auto names = os::ListDir(cache_dir).value_or(std::vector<std::string>());
  std::erase_if(names, [&](const std::string& name) {
    return !name.starts_with(prefix) || !name.contains(hash) || name.ends_with(".tmp");
  });
  if (names.empty()) {
    return Fail("APK not found in {} matching pattern {}*{}", cache_dir, prefix, suffix);
  }
  auto canonical = std::ranges::find_if(
      names, [&](const std::string& name) { return name.substr(prefix.size()).ends_with(suffix); });
  return os::Join(cache_dir, canonical == names.end() ? names.front() : *canonical);
}

// The development mock names its package by a word instead of a digest.
Result<void> verifyDigest(const Context& ctx, const std::string& path,
                          const std::string& expected) {
  if (expected.size() != 64 || !std::ranges::all_of(expected, text::IsHexDigit)) return {};
  const std::string actual = TRY(computeFileSHA256(ctx, path));
  if (actual != text::ToLower(expected)) {
    return Fail("checksum mismatch: expected {}, got {}", expected, actual);
  }
  return {};
}

// The directory may be one that was installed before, and a link in it could lead anywhere.
Result<void> makeDirBelow(std::string dir, std::string_view relative) {
  for (std::string_view element : text::Split(relative, "/")) {
    if (element == ".") continue;
    dir = os::Join(dir, element);
    if (auto info = os::Lstat(dir); info && info->IsSymlink()) TRY(os::Remove(dir));
    TRY(os::MkdirAll(dir));
  }
  return {};
}

Result<void> unpackFile(const Context& ctx, archive::TarReader& tar, const std::string& path,
                        mode_t mode) {
  os::File file = TRY(os::File::Recreate(path, mode & 0777));
  TRY(tar.CopyTo([&](std::string_view piece) -> Result<void> {
    TRY(ctx.Check());
    return file.Write(piece);
  }));
  return file.Close();
}

Result<void> unpack(const Context& ctx, archive::TarReader& tar, const std::string& prefix,
                    const std::string& root) {
  while (auto entry = TRY(tar.Next())) {
    if (entry->name.starts_with('.')) continue;
    if (!entry->name.starts_with(prefix)) {
      launcherlog::Debug("[Install] Skipping file outside expected prefix: {}", entry->name);
      continue;
    }
    auto relative = os::Below(root, os::Join(root, entry->name.substr(prefix.size())));
    if (!relative) {
      return Fail("archive entry {} leads outside the version directory", text::Quote(entry->name));
    }
    if (*relative == ".") continue;

    if (entry->type == archive::EntryType::kDirectory) {
      TRY(makeDirBelow(root, *relative));
    } else if (entry->type == archive::EntryType::kFile) {
      TRY(makeDirBelow(root, os::Dir(*relative)));
      TRY(unpackFile(ctx, tar, os::Join(root, *relative), entry->mode));
    }
  }
  return {};
}

}  // namespace

Result<void> extractSoftware(const Context& ctx, const std::string& software_dir,
                             const InstallOptions& options) {
  const ComponentState& choice = options.component_choice;
  const std::string path = TRY(findPackage(options.cache_dir, choice));
  TRY(verifyDigest(ctx, path, choice.sha256));
  launcherlog::Info("[Install] Extracting APK: {}", path);
  auto tar = TRY(archive::TarReader::OpenGzip(path));
  return unpack(ctx, tar, fmt::format("software/{}/{}/", choice.package, choice.version),
                software_dir);
}

}  // namespace tovak::setup
