#include "backend/pkg/setup/install/install.h"

#include <unistd.h>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/config/config_file.h"
#include "backend/pkg/setup/config/environment.h"
#include "backend/pkg/setup/install/extract.h"
#include "backend/pkg/setup/install/files.h"
#include "backend/pkg/setup/packages/cache.h"
#include "base/os/env.h"
#include "base/os/file.h"

namespace tovak::setup {
namespace {

using launcherlog::Info;

// A power cut must not leave the links pointing at files that never reached the disk.
Result<void> flushFileSystem(const std::string& dir) {
  os::File handle = TRY(os::File::Open(dir));
  if (::syncfs(handle.fd()) != 0) return FailErrno("sync {}", dir);
  return {};
}

class Installation {
 public:
  Installation(const InstallHost& host, const InstallOptions& options, const ProgressFunc& progress)
      : host_(host), options_(options), progress_(progress) {}

  Result<void> Run(const Context& ctx) const {
    Info("[Install] Starting installation for {} version {}", choice_.package, choice_.version);
    report("Preparing installation...");
    TRY(CheckNamePart("package", choice_.package));
    TRY(os::Getenv("LAUNCHER_RECONFIGURE_ONLY") == "true" ? reconfigure() : installVersion(ctx));
    TRY(finalizeInstallation(), "failed to finalize installation");
    Info("[Install] Installation completed successfully!");
    return {};
  }

 private:
  void report(std::string_view step) const {
    if (progress_) progress_(step);
  }

  ComponentDirs dirsNamed(const std::string& name) const {
    return {os::Join(options_.target_root, "software", name),
            os::Join(options_.target_root, "data", name)};
  }

  Result<void> reconfigure() const {
    ComponentDirs active;
    active.software =
        TRY(os::RealPath(links_.software),
            "reconfigure mode: failed to resolve software symlink {}", links_.software);
    active.data = TRY(os::RealPath(links_.data),
                      "reconfigure mode: failed to resolve data symlink {}", links_.data);
    return configure(active);
  }

  Result<void> installVersion(const Context& ctx) const {
    TRY(CheckNamePart("version", choice_.version));
    TRY(CheckNamePart("sha256", choice_.sha256));
    const std::string name =
        fmt::format("{}-{}-{}", choice_.package, choice_.version, ShortHash(choice_.sha256));
    const ComponentDirs dirs = dirsNamed(name);

    report("Creating directories...");
    TRY(os::MkdirAll(dirs.software), "failed to create software dir");
    TRY(os::MkdirAll(dirs.data), "failed to create data dir");
    report("Extracting package...");
    TRY(extractSoftware(ctx, dirs.software, options_), "failed to extract software");
    TRY(configure(dirs));
    report("Activating installation...");
    TRY(activateVersion(name), "failed to activate version");
    return {};
  }

  Result<void> configure(const ComponentDirs& dirs) const {
    report("Writing configuration...");
    TRY(writeConfiguration(dirs, options_), "failed to write configuration");
    report("Writing certificates...");
    TRY(writeCertificates(dirs.data, options_), "failed to write certificates");
    report("Writing environment...");
    TRY(writeEnvironment(dirs), "failed to write environment configuration");

    if (choice_.installation_mode == kModeProvisioned && choice_.profile == "management-node") {
      const std::string marker = os::Join(dirs.data, "config/.request-management-mode");
      TRY(os::WriteFile(marker, ""), "failed to write management mode marker");
      Info("[Install] Wrote management mode request marker to {}", marker);
    }
    return {};
  }

  Result<void> writeEnvironment(const ComponentDirs& dirs) const {
    Info("[Install] Writing environment configuration...");
    const BindingEvaluator evaluator(host_.state, options_.wizard_state.GetProvisioningData());
    const Values env = TRY(buildEnvMap(options_.schema, options_.config, evaluator, links_));
    const std::string path = expandReconcileConfigPath(options_.schema, dirs);
    return options_.schema.orchestration.runtime.config_file ? writeNativeConfigFile(env, path)
                                                             : writeEnvFile(path, env);
  }

  Result<void> writeNativeConfigFile(const Values& env, const std::string& path) const {
    Info("[Install] Writing native config file (format={})",
         options_.schema.orchestration.runtime.config_file->format);
    return writeNativeConfig(options_.schema, env, path);
  }

  // Both links move, or neither does.
  Result<void> activateVersion(const std::string& name) const {
    const ComponentDirs dirs = dirsNamed(name);
    TRY(flushFileSystem(dirs.software));
    TRY(flushFileSystem(dirs.data));

    const auto previous = os::ReadLink(links_.software);
    TRY(os::ReplaceSymlink(name, links_.software), "failed to create software symlink");
    Defer undo([&] {
      (void)(previous ? os::ReplaceSymlink(*previous, links_.software)
                      : os::Remove(links_.software));
    });
    TRY(os::ReplaceSymlink(name, links_.data), "failed to create data symlink");
    undo.Dismiss();
    Info("[Install] Activated version: {} -> {}", choice_.package, name);
    return {};
  }

  // Nothing can be started without the records, so the appliance is not ready before they are
  // stored.
  Result<void> finalizeInstallation() const {
    TRY(host_.db.GetDB().Transaction([this] { return storeRecords(); }));
    Info("[Install] Recorded installation: {} v{} (docker_digest: {})", choice_.package,
         choice_.version, choice_.docker_digest);
    if (!options_.config.empty()) {
      Info("[Install] Persisted installed config with {} parameters", options_.config.size());
    }
    return host_.set_ready();
  }

  Result<void> storeRecords() const {
    TRY(host_.db.RecordMainComponentInstalled(choice_.package, choice_.version, choice_.sha256,
                                              choice_.docker_digest, links_.software),
        "failed to record main component installation");
    if (options_.config.empty()) return {};
    const db::InstalledConfig record{.component = choice_.package,
                                     .version = choice_.version,
                                     .mode = choice_.installation_mode,
                                     .installed_at = host_.clock.Now().Rfc3339(),
                                     .parameters = options_.config};
    TRY(host_.db.SetInstalledConfig(record), "failed to persist installed config");
    return {};
  }

  const InstallHost& host_;
  const InstallOptions& options_;
  const ProgressFunc& progress_;
  const ComponentState& choice_ = options_.component_choice;
  const ComponentDirs links_ = dirsNamed(choice_.package);
};

}  // namespace

Result<void> PerformInstallWithProgress(const Context& ctx, const InstallHost& host,
                                        const InstallOptions& options,
                                        const ProgressFunc& progress) {
  return Installation(host, options, progress).Run(ctx);
}

}  // namespace tovak::setup
