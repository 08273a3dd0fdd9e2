#include "backend/cmd/korvend/daemon/logs.h"

#include <unistd.h>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/os/env.h"
#include "base/os/path.h"
#include "core/pkg/stdlog/stdlog.h"

namespace tovak::daemon {
namespace {

constexpr char kOwnComponent[] = "launcher";

class ComponentOutput final : public supervisor::LogWriter {
 public:
  explicit ComponentOutput(std::shared_ptr<logmanager::Writer> writer)
      : writer_(std::move(writer)) {}

  void Write(std::string_view output) override { writer_->Write(output); }
  void SetPID(int pid) override { writer_->SetPID(pid); }

 private:
  const std::shared_ptr<logmanager::Writer> writer_;
};

Result<std::optional<logmanager::Config>> storedConfig(db::Database& db, const std::string& name) {
  return TRY(db.GetLogConfig(name)).transform([](const db::LogConfig& stored) {
    return logmanager::Config{.color = stored.color,
                              .max_size_mb = stored.max_size_mb,
                              .max_backups = stored.max_backups,
                              .max_age_days = stored.max_age_days,
                              .compress = stored.compress};
  });
}

std::optional<logmanager::Config> configOverride(db::Database& db, const std::string& name) {
  auto stored = storedConfig(db, name);
  if (stored) return *stored;
  launcherlog::Warn("[LogManager] Failed to load log config for {} from DB: {}", name,
                    stored.error());
  return std::nullopt;
}

}  // namespace

Logs::~Logs() {
  if (manager_) stdlog::Default().SetOutput(stdlog::WriteToStderr);
}

Result<void> Logs::initializeLogManager() {
  openDatabase();
  const logmanager::Options options{
      .base_dir = dir_,
      .config_override = std::bind_front(configOverride, std::ref(db_)),
      .stdout_enabled = os::Getenv("LAUNCHER_STDOUT") == "1",
      .log_db = log_db_};
  manager_ = TRY(logmanager::Manager::New(options), "failed to create log manager");
  redirectOwnLog();
  if (const std::string level = os::Getenv("LAUNCHER_LOG_LEVEL"); !level.empty()) {
    launcherlog::SetMinLevel(launcherlog::ParseLevel(level));
  }
  manager_->StartEnforcer({});
  launcherlog::Info("[LogManager] Initialized log manager (dir={}, cap={}MB, stdout={}, level={})",
                    dir_, options.global_cap_mb, options.stdout_enabled,
                    launcherlog::String(launcherlog::GetMinLevel()));
  return {};
}

void Logs::openDatabase() {
  const logdb::Config config{.db_path = os::Join(dir_, "logdb/logs.db")};
  auto opened = logdb::LogDB::Open(config);
  if (!opened) {
    launcherlog::Warn("[LogManager] Failed to open log database at {}: {}", config.db_path,
                      opened.error());
    return;
  }
  log_db_ = *std::move(opened);
  launcherlog::Info("[LogManager] Opened log database at {} (retention: {} days, max size: {}MB)",
                    config.db_path, config.retention_days, config.max_size_mb);
}

void Logs::redirectOwnLog() {
  logmanager::Config config = logmanager::DefaultConfig();
  config.format.level = "bracketed_word";
  if (auto registered = RegisterComponent(kOwnComponent, config, /*parent=*/""); !registered) {
    launcherlog::Warn("Failed to register launcher log writer: {}", registered.error());
    return;
  }
  auto writer = manager_->GetWriter(kOwnComponent);
  writer->SetPID(getpid());
  stdlog::LineWriter& log = stdlog::Default();
  log.SetHead(stdlog::Head::kMicroseconds);
  log.SetOutput([writer](std::string_view line) { writer->Write(line); });
  log.Print(fmt::format(
      "[INFO] [LogManager] Redirected launcher logs to file: {}/launcher/launcher.log", dir_));
}

void Logs::Close() {
  if (manager_) {
    launcherlog::Info("Closing log manager...");
    if (auto closed = manager_->Close(); !closed) {
      launcherlog::Warn("Error closing log manager: {}", closed.error());
    }
  }
  if (log_db_) {
    launcherlog::Info("Closing log database...");
    if (auto closed = log_db_->Close(); !closed) {
      launcherlog::Warn("Error closing log database: {}", closed.error());
    }
  }
}

Result<void> Logs::UpdateLogConfig(const std::string& component, const logmanager::Config& config) {
  const db::LogConfig stored{.color = config.color,
                             .max_size_mb = static_cast<int>(config.max_size_mb),
                             .max_backups = static_cast<int>(config.max_backups),
                             .max_age_days = static_cast<int>(config.max_age_days),
                             .compress = config.compress};
  TRY(db_.SetLogConfig(component, stored), "failed to save log config to database");
  if (!manager_) return {};
  if (auto updated = manager_->UpdateComponentConfig(component, config); !updated) {
    launcherlog::Warn("[Daemon] Failed to update running log config for {}: {}", component,
                      updated.error());
  }
  return {};
}

Result<std::optional<logmanager::Config>> Logs::GetLogConfig(const std::string& component) const {
  if (manager_) {
    if (auto running = manager_->GetComponentConfig(component)) return *running;
  }
  return storedConfig(db_, component);
}

std::map<std::string, logmanager::Config> Logs::GetAllLogConfigs() const {
  if (!manager_) return {};
  return manager_->GetAllConfigs();
}

Result<void> Logs::RegisterComponent(const std::string& name,
                                     const std::optional<logmanager::Config>& config,
                                     const std::string& parent) {
  return manager_->RegisterComponent(name, config, parent);
}

std::shared_ptr<supervisor::LogWriter> Logs::GetWriter(const std::string& name) {
  return std::make_shared<ComponentOutput>(manager_->GetWriter(name));
}

}  // namespace tovak::daemon
