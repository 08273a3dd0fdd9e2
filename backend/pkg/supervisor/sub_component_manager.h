#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/pkg/db/db.h"
#include "backend/pkg/supervisor/fsm/component_fsm.h"
#include "base/sync/task_group.h"

namespace tovak::supervisor {

// Fails on a variable that a process environment cannot hold as it was given: a name that is
// empty or holds "=", a line break or a NUL, or a value that holds a NUL.
Result<void> CheckEnvironment(const Environment& env);

inline constexpr ErrorKind kErrSubComponentTerminalState{"sub-component reached terminal state"};
inline constexpr ErrorKind kErrSubComponentWaitTimedOut{"sub-component wait timed out"};

struct SubComponent {
  std::string name;
  SubComponentConfig config;
  State status = State::kNotInstalled;
};

struct SubComponentStatusInfo {
  std::string name;
  State state = State::kNotInstalled;
  std::string activity;
  bool env_from_main = false;
  // While the process runs.
  int pid = 0;
  std::string uptime;  // "1h2m3s".
};

// Holds the sub-components' configurations and state machines, and turns the main component's
// requests into events. Nothing is ever removed. Safe for any thread.
//
// The requests return once their event is queued, and fail as "unknown sub-component: <name>".
class SubComponentManager {
 public:
  SubComponentManager(Supervisor& supervisor, db::Database& db)
      : supervisor_(supervisor), db_(db) {}

  // Stores the environment and, unless it runs already, starts the sub-component with it.
  Result<void> InjectStartupInfo(const std::string& name, const Environment& env);
  Result<void> RestartWithEnv(const std::string& name, const Environment& env);
  // For an on-demand sub-component, which is installed first if need be.
  Result<void> TriggerStart(const std::string& name, const Environment& env);
  Result<void> TriggerStop(const std::string& name);
  // These two pass over an unknown name; the second also one that needs an environment.
  void TriggerInstall(const std::string& name);
  void TriggerAutoStart(const std::string& name);
  // Signals the process and records it as stopped. Unlike TriggerStop it does not tell the state
  // machine, which therefore takes the exit for a crash.
  void StopProcess(const std::string& name);

  // Looks twenty times a second; at first only for a target, since the event that is awaited may
  // still be queued. A failure has the last state, if there is one, as its Detail<State>.
  Result<State> WaitForState(const Context& ctx, const std::string& name,
                             const std::vector<State>& targets, const std::vector<State>& terminal,
                             Duration timeout) const;

  // An unknown name is not installed.
  State GetState(const std::string& name) const;
  SubComponentStatusInfo GetStatusInfo(const std::string& name) const;
  std::vector<SubComponentStatusInfo> GetAllStatusInfo() const;
  std::map<std::string, SubComponent> GetStatus() const;

  // The row in the store. One that exists keeps its status, its installation and its environment.
  Result<void> EnsureRecord(const std::string& name, const SubComponentConfig& config);
  // "starting" also stamps the row with the time.
  Result<void> UpdateStatus(const std::string& name, State status, int pid);

  // The environment in the store, which outlasts korvend. Reading fails for an unknown name.
  Result<void> PersistEnvironment(const std::string& name, const Environment& env);
  Result<Environment> LoadPersistedEnvironment(const std::string& name) const;
  // The one that the state machine holds.
  std::optional<Environment> GetInMemoryEnv(const std::string& name) const;

  std::optional<SubComponentConfig> GetConfig(const std::string& name) const;
  SubComponentConfigs GetConfigs() const { return registry_.Lock()->configs; }
  // Machines live as long as the manager. Null for a name without one.
  ComponentFSM* GetFSM(const std::string& name) const;
  std::vector<ComponentFSM*> GetFSMs() const;

  // For the supervisor.

  // Adds or replaces configurations, also those of existing machines, and ensures their rows.
  void LoadConfigs(const SubComponentConfigs& configs);
  // Makes the machines that are missing.
  void InitializeFSMs();
  // Gives a task to each machine that has none yet, and returns those.
  std::vector<ComponentFSM*> StartFSMs(const Context& ctx, TaskGroup& tasks);
  // For when the main component runs: installs or starts a sub-component, unless it is on demand.
  void Reconcile(ComponentFSM& fsm);

 private:
  struct Registry {
    SubComponentConfigs configs;
    std::map<std::string, std::unique_ptr<ComponentFSM>> components;
    std::vector<ComponentFSM*> unstarted;
  };

  void setConfig(const std::string& name, const SubComponentConfig& config);
  ComponentFSM* registerFSM(std::unique_ptr<ComponentFSM> fsm);
  Result<ComponentFSM*> find(const std::string& name) const;
  void persistOrWarn(const std::string& name, const Environment& env);
  void startInstalledSubComponent(ComponentFSM& fsm, const SubComponentConfig& config);

  Supervisor& supervisor_;
  db::Database& db_;
  Guarded<Registry> registry_;
};

}  // namespace tovak::supervisor
