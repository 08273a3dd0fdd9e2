#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "backend/pkg/db/db.h"
#include "backend/pkg/logmanager/manager.h"
#include "backend/pkg/supervisor/supervisor.h"

namespace tovak::daemon {

// The log files and the log database, for the components and for korvend itself. Either may have
// failed to open, and korvend then runs without it.
class Logs final : public supervisor::LogWriterProvider {
 public:
  Logs(db::Database& db, std::string dir) : db_(db), dir_(std::move(dir)) {}
  // Puts the process's log back on standard error.
  ~Logs() override;

  // Opens both, and moves the process's log into the component "launcher". Call it once, before
  // other threads know this object.
  Result<void> initializeLogManager();
  void Close();

  // Either may be null.
  logmanager::Manager* manager() const { return manager_.get(); }
  logdb::LogDB* database() const { return log_db_.get(); }

  // Stores the settings, and applies them to the component's writer if it has one.
  Result<void> UpdateLogConfig(const std::string& component, const logmanager::Config& config);
  // The writer's settings, else the stored ones.
  Result<std::optional<logmanager::Config>> GetLogConfig(const std::string& component) const;
  std::map<std::string, logmanager::Config> GetAllLogConfigs() const;

  // These two need the manager.
  Result<void> RegisterComponent(const std::string& name,
                                 const std::optional<logmanager::Config>& config,
                                 const std::string& parent) override;
  std::shared_ptr<supervisor::LogWriter> GetWriter(const std::string& name) override;

 private:
  void openDatabase();
  void redirectOwnLog();

  db::Database& db_;
  const std::string dir_;
  std::shared_ptr<logdb::LogDB> log_db_;
  std::unique_ptr<logmanager::Manager> manager_;
};

}  // namespace tovak::daemon
