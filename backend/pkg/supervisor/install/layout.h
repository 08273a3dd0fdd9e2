// Where components lie on disk:
//
//   software/qg -> qg-2.0-0123456789abcdef        the same names under data/
//   software/qg-2.0-0123456789abcdef/.installation_hash
//   launcher/cache/qg-2.0-x86_64-0123456789abcdef.apk

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.h"

namespace tovak::supervisor {

struct Layout {
  std::string CacheDir() const;
  std::string SoftwareLink(std::string_view component) const;
  std::string DataLink(std::string_view component) const;

  std::string data_dir;
  std::string software_dir;
};

// One build of a component, in words from the package service or a schema.
struct Build {
  // Must pass before either name is used, since those are written to and removed with all below.
  Result<void> Check() const;
  std::string DirName() const;
  std::string PackageName() const;

  std::string name;
  std::string version;
  std::string sha256;
};

// LAUNCHER_MOCK_DEPS: packages come from the cache, which is then never pruned.
bool mockDeps();

struct splitAPKFilenameResult {
  std::string version;
  std::string release;
};
std::optional<splitAPKFilenameResult> splitAPKFilename(std::string_view file,
                                                       std::string_view component);

// The marker of a complete extraction.
Result<void> writeInstallationHash(const std::string& dir, std::string_view hash);
bool verifyInstallationHash(const std::string& dir, std::string_view hash);

// At no moment is there no link.
Result<void> createOrUpdateSymlink(const std::string& target, const std::string& link);
// The name of the directory that a link leads to; empty when it leads nowhere.
std::string resolveCurrentVersionDir(const std::string& link);

}  // namespace tovak::supervisor
