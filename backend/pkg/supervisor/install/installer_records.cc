// What the store remembers of an installation.

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/packages/schema_source.h"
#include "backend/pkg/supervisor/install/installer.h"
#include "backend/pkg/supervisor/polling/polling.h"
#include "base/os/file.h"
#include "base/sync/timer.h"

namespace tovak::supervisor {

Result<void> Installer::RecordProcessInstalled(const Build& build) {
  std::string link = layout_.SoftwareLink(build.name);
  const char* type = build.name == hooks_.main_component() ? "main" : "sub";
  TRY(db_.GetDB().Exec(R"(
      INSERT INTO managed_components (name, type, package_name, mode, installed_version,
                                      installed_hash, install_path, installed_at, status)
      VALUES (?, ?, ?, 'false', ?, ?, ?, CURRENT_TIMESTAMP, 'installed')
      ON CONFLICT(name) DO UPDATE SET installed_version = excluded.installed_version,
        installed_hash = excluded.installed_hash, install_path = excluded.install_path,
        installed_at = excluded.installed_at, status = excluded.status)",
                       {build.name, type, build.name, build.version, build.sha256, link}),
      "failed to record installation");
  launcherlog::Info("[Supervisor] Recorded installation: {} v{} (hash: {}) at {}", build.name,
                    build.version, ShortHash(build.sha256), link);
  events_.ClearDiskShortfall(build.name);
  return {};
}

Result<void> Installer::CacheComponentSchema(const Build& build, const std::string& package) {
  if (build.sha256.empty()) return Fail("empty hash, refusing to cache schema");
  auto [schema, text] = TRY(setup::ExtractSchemaFromAPKWithRaw(package), "extract schema");
  if (text.empty()) return Fail("empty schema extracted");
  TRY(db_.SetCachedSchema(build.name, build.version, build.sha256, text),
      "upsert component_schemas");
  return {};
}

Result<void> Installer::UpdateMainComponentDockerDigest(const std::string& name,
                                                        const std::string& digest) {
  TRY(db_.GetDB().Exec("UPDATE managed_components SET docker_digest = ? WHERE name = ?",
                       {digest, name}));
  return {};
}

Result<std::string> Installer::column(std::string_view name, const std::string& component) const {
  auto row = TRY(db_.GetDB().QueryRow(
      fmt::format("SELECT {} FROM managed_components WHERE name = ?", name), {component}));
  if (row.IsNull(0)) return Fail("no {} recorded", name);
  return row.Text(0);
}

Result<std::string> Installer::GetInstallPath(const std::string& name) const {
  return column("install_path", name);
}

std::string Installer::GetInstalledVersion(const std::string& name) const {
  return column("installed_version", name).value_or("");
}

std::string Installer::GetInstalledHash(const std::string& name) const {
  return column("installed_hash", name).value_or("");
}

bool Installer::IsSubComponentInstalled(const std::string& name) const {
  auto row = db_.GetDB().QueryRow(
      "SELECT installed_version, install_path FROM managed_components"
      " WHERE name = ? AND status NOT IN ('not_installed', 'installing')",
      {name});
  if (!row || row->IsNull(1)) return false;
  if (const std::string& path = row->Text(1); !path.empty() && os::IsNotExist(os::Stat(path))) {
    launcherlog::Warn("[Supervisor] Install path missing for {} ({}), needs reinstall", name, path);
    return false;
  }
  return !row->Text(0).empty();
}

Result<void> Installer::WaitForInstallationComplete(const Context& ctx,
                                                    const std::string& name) const {
  for (Ticker tick(clock_, 500ms); tick.Wait(ctx);) {
    std::string status = column("status", name).value_or("");
    if (status == "installed" || status == "running") return {};
    if (status == "failed" || status == "not_installed")
      return Fail("installation failed for {}", name);
  }
  return ctx.Check();
}

}  // namespace tovak::supervisor
