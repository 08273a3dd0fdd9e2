#include "backend/pkg/supervisor/install/installer.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/supervisor/install/tree.h"
#include "backend/pkg/supervisor/polling/polling.h"
#include "base/crypto/hash.h"
#include "base/os/file.h"
#include "base/os/process.h"

namespace tovak::supervisor {
namespace {

using packageclient::DownloadURLResponse;

Failure describeFetchFailure(const Error& error) {
  switch (*error.Detail<FetchStage>()) {
    case FetchStage::kCacheDir:
      return Fail(error, "failed to create cache directory");
    case FetchStage::kSpace:
      return Fail(error, "disk space check failed");
    case FetchStage::kDownload:
      return Fail(error, "failed to download APK");
    case FetchStage::kHash:
      return Fail(error, "failed to compute hash");
    case FetchStage::kChecksum:
      return Fail(error, "checksum mismatch");
  }
  std::unreachable();
}

// Compared as plain text, since a version may hold what a pattern would take for a wildcard.
Result<std::string> findCachedPackage(const std::string& cache, const std::string& name,
                                      const std::string& version) {
  std::string prefix = fmt::format("{}-{}-", name, version);
  for (const std::string& file : os::ListDir(cache).value_or(std::vector<std::string>{})) {
    if (file.starts_with(prefix) && file.ends_with(".apk")) return os::Join(cache, file);
  }
  return Fail("no cached APK found for {}-{} (copy it to {})", name, version, cache);
}

}  // namespace

Installer::Installer(Layout layout, std::string package_service_url, db::Database& db,
                     Events& events, Hooks hooks, Clock& clock)
    : layout_(std::move(layout)),
      package_service_url_(std::move(package_service_url)),
      db_(db),
      events_(events),
      hooks_(std::move(hooks)),
      clock_(clock),
      gc_(layout_, db, hooks_.known_components) {}

packageclient::Client Installer::PackageService() const {
  return packageclient::Client(package_service_url_,
                               hooks_.http_client(packageclient::kRequestTimeout));
}

Result<void> Installer::InstallMainComponent(const Context& ctx, const std::string& name) {
  if (mockDeps()) return installFromLocalCache(ctx, name, "latest");
  return installMainFromPackageService(ctx, name);
}

Result<void> Installer::InstallSubComponent(const Context& ctx, const std::string& name,
                                            const std::string& version) {
  if (mockDeps()) return installFromLocalCache(ctx, name, version);
  if (!isAirgapped()) return InstallFromPackageService(ctx, name, version);
  TRY(installFromLocalCache(ctx, name, version),
      "airgapped install of {} v{} failed (expected a seed-staged APK in the cache)", name,
      version);
  return {};
}

bool Installer::isAirgapped() const {
  auto outbound = json::Parse(db_.GetStateValue("outbound_connectivity").value_or(""));
  return outbound && json::AsString(json::Member(*outbound, "mode")) == "airgapped";
}

Result<void> Installer::InstallFromPackageService(const Context& ctx, const std::string& name,
                                                  const std::string& version) {
  launcherlog::Info("[Supervisor] Installing {} v{} from package service", name, version);
  launcherlog::Debug("[Supervisor] Target architecture: {}", packageclient::kArchitecture);
  auto source =
      TRY(PackageService().SubDownloadURL(ctx, name, version), "failed to get download URL");
  return installFrom(ctx, {name, version, source.sha256}, source);
}

Result<void> Installer::installMainFromPackageService(const Context& ctx, const std::string& name) {
  launcherlog::Info("[Supervisor] Installing main component {} from package service", name);
  launcherlog::Debug("[Supervisor] Target architecture: {}", packageclient::kArchitecture);
  auto source = TRY(PackageService().MainDownloadURL(ctx, name), "failed to get download URL");
  auto file = splitAPKFilename(os::Base(source.download_url), name);
  return installFrom(ctx, {name, file ? file->version : "unknown", source.sha256}, source);
}

Result<void> Installer::installFrom(const Context& ctx, const Build& build,
                                    const DownloadURLResponse& source) {
  TRY(build.Check(), "failed to get download URL");
  launcherlog::Info("[Supervisor] Got download URL for {} v{} (size: {} bytes, expires: {})",
                    build.name, build.version, source.size, source.expires_at);
  Defer clear_progress([&] {
    if (events_.GetDownloadProgress(build.name)) events_.ClearDownloadProgress(build.name);
  });

  auto package = Fetch(ctx, build, source);
  if (!package) return describeFetchFailure(package.error());
  launcherlog::Info("[Supervisor] Checksum verified: {}", ShortHash(build.sha256));

  auto turn = takeTurn(build.name);
  TRY(unpack(ctx, build, *package, [&] {
    std::string activity = fmt::format("Extracting v{}...", build.version);
    events_.UpdateDownloadProgress({.component_name = build.name,
                                    .version = build.version,
                                    .progress = 100,
                                    .bytes_total = source.size,
                                    .bytes_done = source.size,
                                    .status = "extracting",
                                    .activity = activity});
    hooks_.set_activity(build.name, activity);
  }));
  return activate(build);
}

Result<void> Installer::installFromLocalCache(const Context& ctx, const std::string& name,
                                              const std::string& version) {
  launcherlog::Info("[Supervisor] Installing {} from local cache (mock mode)", name);
  Build build{.name = name, .version = version};
  TRY(build.Check());
  std::string package = TRY(findCachedPackage(layout_.CacheDir(), name, version));
  launcherlog::Info("[Supervisor] Found APK: {}", package);
  build.sha256 = TRY(crypto::Sha256File(ctx, package), "failed to compute APK hash");

  auto turn = takeTurn(name);
  TRY(unpack(ctx, build, package, [] {}));
  return activate(build);
}

Result<void> Installer::unpack(const Context& ctx, const Build& build, const std::string& package,
                               const std::function<void()>& on_extract) {
  std::string dir = os::Join(layout_.software_dir, build.DirName());
  if (verifyInstallationHash(dir, build.sha256)) {
    launcherlog::Debug("[Supervisor] Verified installation at {} (hash matches)", dir);
    return {};
  }
  if (os::Exists(dir)) {
    launcherlog::Warn("[Supervisor] Hash mismatch at {}, re-extracting", dir);
    TRY(safeRemove(dir, layout_.software_dir), "failed to remove stale installation");
  }

  on_extract();
  TRY(ExtractAPK(ctx, build.name, package, dir), "failed to extract APK");
  if (auto marked = writeInstallationHash(dir, build.sha256); !marked) {
    launcherlog::Warn("[Supervisor] Failed to write hash marker: {}", marked.error());
  }
  return {};
}

Result<void> Installer::activate(const Build& build) {
  std::string link = layout_.SoftwareLink(build.name);
  std::string previous = resolveCurrentVersionDir(link);
  TRY(createOrUpdateSymlink(build.DirName(), link), "failed to create symlink");
  Result<void> recorded = RecordProcessInstalled(build);
  std::string running = (*running_dirs_.Lock())[build.name];
  gc_.PruneSupersededVersions(build.name, build.DirName(), previous, running);
  return recorded;
}

void Installer::KeepCurrentVersion(const std::string& name) {
  std::string dir = resolveCurrentVersionDir(layout_.SoftwareLink(name));
  running_dirs_.Lock()->insert_or_assign(name, std::move(dir));
}

Result<void> Installer::ExtractAPK(const Context& ctx, const std::string& name,
                                   const std::string& package, const std::string& dir) {
  TRY(EnsureExtractSpace(name, package));
  launcherlog::Info("[Supervisor] Extracting APK to {}", dir);
  TRY(os::MkdirAll(dir), "failed to create install directory");

  // Absolute, because tar takes a relative name with a colon for a remote host.
  os::Output tar = os::Run(
      ctx, {.argv = {"tar", "-xzf", TRY(os::Abs(package)), "-C", dir, "--strip-components=3"},
            .err = os::Stream::Stdout(),
            .own_group = true});
  if (!tar.result)
    return Fail("tar extraction failed: {}, output: {}", tar.result.error(), tar.out);
  TRY(syncTree(ctx, dir));
  launcherlog::Info("[Supervisor] APK extracted successfully");
  return {};
}

std::unique_lock<std::mutex> Installer::takeTurn(const std::string& component) {
  std::mutex& turn = (*turns_.Lock())[component];
  return std::unique_lock(turn);
}

}  // namespace tovak::supervisor
