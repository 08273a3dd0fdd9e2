/*
 * Installs a staged vozida or korvend and settles which korvend is to run. Digests come from the
 * installed manifest; korvend must have one and can take it from a sidecar file, while vozida is
 * compared only if the manifest yields one. An install copies the program, syncs the directory and
 * only then removes the staged file, so the state lies wholly in the file system and a run cut off
 * midway can be repeated. ResolveBinary() calls BootstrapFromStagingArea() itself, whereas
 * StageVozida() stands alone.
 */
#include "backend/cmd/corrin/staging.h"

#include "backend/cmd/corrin/log.h"
#include "backend/cmd/corrin/paths.h"
#include "base/text/text.h"

namespace tovak::corrin {
namespace {

constexpr char kPackageHashFile[] = "korvend.apk.sha256";

// A program's digest in the installed manifest; none when there is no manifest to read.
Result<std::optional<std::string>> installedDigest(const std::string& program) {
  // Any failure to read counts as having no manifest. A manifest that is read but does not parse
  // is an error, which lets callers log the difference.
  auto text = os::ReadFile(paths::InstalledManifest());
  if (!text) return std::nullopt;
  return TRY(manifest::ParseBundle(*text)).components.at(program).sha256;
}

std::optional<std::string> stagedSHA() {
  auto digest = installedDigest("vozida");
  if (!digest) Log("Warning: manifest unusable for vozida digest: {}", digest.error());
  // An error and a missing manifest both come out as no digest.
  return digest.value_or(std::nullopt);
}

Result<std::string> readKorvendSHA() {
  auto digest = installedDigest("korvend");
  // The first star opens the Result, the second the optional inside it.
  if (digest && *digest) return **digest;
  if (!digest) {
    Log("Warning: manifest at {} exists but korvend SHA not usable: {}", paths::InstalledManifest(),
        digest.error());
  }
  auto sidecar = fs::ReadNoFollow(os::Join(paths::StagedDir(), "korvend.sha256")).value_or("");
  // Trimming drops a closing newline, and a sidecar of nothing but blanks counts as missing.
  if (auto trimmed = text::TrimSpace(sidecar); !trimmed.empty()) return std::string(trimmed);
  return Fail("no korvend SHA256 in manifest ({}) or sidecar", paths::InstalledManifest());
}

Result<bool> needsCopy(const std::string& destination, const std::string& digest) {
  auto info = os::Stat(destination);
  // A missing file is the usual case for a new build, so it is told apart from a stat that really
  // failed.
  if (os::IsNotExist(info)) return true;
  if (!info) return Fail(info.error(), "failed to stat destination binary {}", destination);

  // The name is made from the digest but proves nothing about the content, as an interrupted copy
  // may have left a file there. An empty one is settled without hashing.
  if (info->size == 0) {
    Log("Binary {} exists but is empty, recopying staged binary", info->name);
  } else if (!fs::VerifySHA256(destination, digest)) {
    Log("Binary {} exists but hash differs, recopying staged binary", info->name);
  } else {
    Log("Binary {} already exists ({} bytes), updating symlink", info->name, info->size);
    return false;
  }
  return true;
}

Result<void> copyKorvend(const std::string& staged, const std::string& destination,
                         const std::string& digest, const Account& account) {
  Log("Bootstrapping: copying staged binary to {}", destination);
  // The destination's name will claim this digest, so the staged file has to match it before
  // anything is copied.
  TRY(fs::VerifySHA256(staged, digest), "failed to copy staged binary");
  TRY(fs::CopyFile(staged, destination,
                   {.copy = "failed to copy staged binary", .chmod = "failed to chmod"},
                   account.ownership()));
  TRY(os::SyncDir(paths::LauncherDir()), "failed to sync launcher dir after copy");
  return {};
}

Result<void> handOverPackageHash(const Account& account) {
  const std::string staged = os::Join(paths::StagedDir(), kPackageHashFile);
  auto hash = fs::ReadNoFollow(staged);
  // The package hash is optional, and without one there is nothing to hand over.
  if (!hash) return {};
  TRY(fs::WriteFileSync(os::Join(paths::LauncherDir(), kPackageHashFile), *hash,
                        account.ownership()),
      "failed to write appliance-core package hash");
  // The staged hash is removed only after this sync, so one of the two copies is on disk at any
  // moment.
  TRY(os::SyncDir(paths::LauncherDir()), "failed to sync launcher dir after package hash");
  (void)os::Remove(staged);
  return {};
}

}  // namespace

Result<void> StageVozida() {
  const std::string staged = paths::VozidaStagedBinary();
  auto info = os::Stat(staged);
  // Nothing staged is a success, so this can be called at every start.
  if (os::IsNotExist(info)) return {};
  TRY(info, "stat staged vozida");
  if (auto digest = stagedSHA()) {
    TRY(fs::VerifySHA256(staged, *digest), "staged vozida verification");
  }

  TRY(os::MkdirAll(paths::VozidaDir()), "create vozida dir");
  Log("Staging vozida: {} -> {}", staged, paths::VozidaBinary());
  TRY(fs::CopyFile(staged, paths::VozidaBinary(),
                   {"copy staged vozida", "chmod vozida", "chown vozida"}, fs::ChownIfPrivileged));
  // The staged file is the only other copy, so it must outlast this sync.
  TRY(os::SyncDir(paths::VozidaDir()), "sync vozida dir");
  (void)os::Remove(staged);
  return {};
}

Result<void> BootstrapFromStagingArea(const Account& account) {
  const std::string staged = os::Join(paths::StagedDir(), "korvend");
  if (os::IsNotExist(os::Stat(staged))) return {};
  const std::string digest = TRY(readKorvendSHA(), "failed to determine staged korvend hash");

  const std::string dir = paths::LauncherDir();
  TRY(os::MkdirAll(dir), "failed to create launcher dir {}", dir);
  account.ChownToTovak(dir);

  const std::string name = paths::BuildName("korvend", digest);
  const std::string destination = os::Join(dir, name);
  // If an earlier run got as far as the copy, the build is found intact and only the link and the
  // cleanup remain.
  if (TRY(needsCopy(destination, digest))) TRY(copyKorvend(staged, destination, digest, account));

  // The link is switched after the build is verified and synced, so it is not pointed at a partial
  // file.
  TRY(os::ReplaceSymlink(name, paths::KorvendSymlink()), "failed to create symlink");
  account.ChownToTovak(paths::KorvendSymlink());
  TRY(os::SyncDir(dir), "failed to sync launcher dir after symlink");

  (void)os::Remove(staged);
  TRY(handOverPackageHash(account));
  TRY(os::SyncDir(paths::StagedDir()), "failed to sync staged dir after cleanup");
  Log("Bootstrap complete: korvend -> {}", name);
  return {};
}

Result<std::string> ResolveBinary(const Account& account) {
  // A path from the environment is returned as it stands, with neither a bootstrap nor a check
  // that it exists.
  if (std::string path = os::Getenv("LAUNCHER_BINARY_PATH"); !path.empty()) {
    Log("Dev mode: using binary from LAUNCHER_BINARY_PATH={}", path);
    return path;
  }
  // A failed bootstrap is not fatal, because a korvend installed earlier may still be linked and
  // able to run.
  if (auto installed = BootstrapFromStagingArea(account); !installed) {
    Log("Warning: staging area bootstrap failed: {}", installed.error());
  }
  std::string link = paths::KorvendSymlink();
  std::string target = TRY(os::ReadLink(link), "no korvend symlink at {}", link);
  // A relative target is relative to the link's directory, not to the one this process works in.
  if (!os::IsAbs(target)) target = os::Join(paths::LauncherDir(), target);
  // Reading a link succeeds even if it dangles, so the target is looked up as well.
  TRY(os::Stat(target), "symlink target {} does not exist", target);
  return link;
}

}  // namespace tovak::corrin
