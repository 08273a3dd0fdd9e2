// One log writer for each component, and a cap on the size of all their files together.
//
//   <base>/<name>/<name>.log             a component
//   <base>/<parent>/<name>/<name>.log    a sub-component

#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/pkg/logmanager/writer.h"
#include "backend/pkg/paths/paths.h"
#include "base/sync/guarded.h"
#include "base/sync/task_group.h"

namespace tovak::logmanager {

// The timestamp format of korvend's own lines, and the default for every component.
inline constexpr char kMicrosecondLayout[] = "YYYY/MM/DD HH:MM:SS.ffffff";

// White, 50 MB, 5 backups, 7 days, compressed, kMicrosecondLayout, every line INFO.
Config DefaultConfig();

// The settings an operator saved for a component, if any.
using ConfigOverrideFunc = std::function<std::optional<Config>(const std::string& name)>;

struct Options {
  std::string base_dir = paths::LogDir();
  int64_t global_cap_mb = 500;
  ConfigOverrideFunc config_override;
  bool stdout_enabled = false;           // Copy every line to standard output.
  std::shared_ptr<logdb::LogDB> log_db;  // May be null. Its owner closes it after the manager.
  Zone zone = Zone::Local();
};

struct EnforcerConfig {
  Duration interval = 5min;
  double target_ratio = 0.8;  // Of the cap: what pruning aims for.
};

// Safe for any number of threads. Writers may outlive it.
class Manager {
 public:
  static Result<std::unique_ptr<Manager>> New(Options options, Clock& clock = SystemClock());

  // Lays `settings`, then the saved ones, over the defaults. A name can be registered once.
  Result<void> RegisterComponent(const std::string& name, const std::optional<Config>& settings,
                                 const std::string& parent);
  // Never null: an unknown name gets a fallback writer.
  std::shared_ptr<Writer> GetWriter(const std::string& name) const;

  // Changes the running writer only; saving the settings is up to the caller.
  Result<void> UpdateComponentConfig(const std::string& name, const Config& config);
  Result<Config> GetComponentConfig(const std::string& name) const;
  std::map<std::string, Config> GetAllConfigs() const;
  Result<std::string> GetComponentLogPath(const std::string& name) const;
  std::vector<std::string> GetRegisteredComponents() const;

  const std::string& GetBaseDir() const { return options_.base_dir; }
  const std::shared_ptr<logdb::LogDB>& GetLogDB() const { return options_.log_db; }
  int64_t GetGlobalCapMB() const { return options_.global_cap_mb; }
  // In bytes, the log database left out.
  Result<int64_t> GetTotalSize() const;

  // Enforces the cap now and at each interval, until Close. Call it at most once.
  void StartEnforcer(EnforcerConfig config);
  // Stops the enforcer and closes every file; a later line opens its file again.
  Result<void> Close();

 private:
  Manager(Options options, Clock& clock);

  Config resolveConfig(const std::string& name, const std::optional<Config>& settings) const;
  Result<std::shared_ptr<ComponentWriter>> find(const std::string& name) const;

  const Options options_;
  Clock& clock_;
  const bool use_colors_;
  Guarded<std::map<std::string, std::shared_ptr<ComponentWriter>>> writers_;
  TaskGroup tasks_;
};

}  // namespace tovak::logmanager
