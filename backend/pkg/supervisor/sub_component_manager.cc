#include "backend/pkg/supervisor/sub_component_manager.h"

#include <algorithm>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/supervisor/fsm/transitions.h"
#include "backend/pkg/supervisor/supervisor.h"
#include "base/sync/timer.h"
#include "base/text/text.h"

namespace tovak::supervisor {
namespace {

constexpr Duration kStateCheckInterval = 50ms;

}  // namespace

Result<void> SubComponentManager::InjectStartupInfo(const std::string& name,
                                                    const Environment& env) {
  ComponentFSM* fsm = TRY(find(name));
  if (!TRY(fsm->GetSubComponentConfig()).env_from_main) {
    return Fail("sub-component {} does not have env_from_main enabled", name);
  }
  persistOrWarn(name, env);
  fsm->SendEvent({.type = EventType::kStartupInfoInjected, .env = env});
  return {};
}

Result<void> SubComponentManager::RestartWithEnv(const std::string& name, const Environment& env) {
  launcherlog::Debug("[SubComponentManager] RestartWithEnv called for {} with {} env vars", name,
                     env.size());
  auto fsm = find(name);
  if (!fsm) {
    launcherlog::Error("[SubComponentManager] Unknown sub-component: {}", name);
    return Fail(fsm.error());
  }
  launcherlog::Debug("[SubComponentManager] Found FSM for {}, current state: {}", name,
                     (*fsm)->GetState());
  persistOrWarn(name, env);
  launcherlog::Info("[SubComponentManager] Restarting {} - sending EventRestartRequested", name);
  (*fsm)->SendEvent({.type = EventType::kRestartRequested});
  launcherlog::Debug("[SubComponentManager] EventRestartRequested sent to {} FSM", name);
  return {};
}

Result<void> SubComponentManager::TriggerStart(const std::string& name, const Environment& env) {
  ComponentFSM* fsm = TRY(find(name));
  launcherlog::Info("[SubComponentManager] TriggerStart for {} with {} env vars", name, env.size());
  fsm->SendEvent({.type = EventType::kStartRequested, .env = env});
  return {};
}

Result<void> SubComponentManager::TriggerStop(const std::string& name) {
  ComponentFSM* fsm = TRY(find(name));
  launcherlog::Info("[SubComponentManager] TriggerStop for {}", name);
  fsm->SendEvent({.type = EventType::kStopRequested});
  return {};
}

void SubComponentManager::TriggerInstall(const std::string& name) {
  if (ComponentFSM* fsm = GetFSM(name)) {
    fsm->SendEvent({.type = EventType::kInstallRequested});
  } else {
    launcherlog::Warn("[SubComponentManager] Cannot trigger install: unknown component {}", name);
  }
}

void SubComponentManager::TriggerAutoStart(const std::string& name) {
  ComponentFSM* fsm = GetFSM(name);
  if (fsm && !fsm->GetSubComponentConfig()->env_from_main)
    fsm->SendEvent({.type = EventType::kAutoStartTriggered});
}

void SubComponentManager::StopProcess(const std::string& name) {
  ComponentFSM* fsm = GetFSM(name);
  if (!fsm || fsm->GetRunner().GetPID() == 0) return;
  launcherlog::Info("[SubComponentManager] Stopping sub-component: {}", name);
  fsm->GetRunner().Stop();
  if (auto updated = UpdateStatus(name, State::kStopped, /*pid=*/0); !updated)
    launcherlog::Warn("[SubComponentManager] Failed to update DB: {}", updated.error());
}

Result<State> SubComponentManager::WaitForState(const Context& ctx, const std::string& name,
                                                const std::vector<State>& targets,
                                                const std::vector<State>& terminal,
                                                Duration timeout) const {
  ComponentFSM* fsm = TRY(find(name));
  Clock& clock = supervisor_.clock();
  const Instant began = clock.Monotonic();
  State state = fsm->GetState();
  if (std::ranges::count(targets, state)) return state;

  for (Ticker tick(clock, kStateCheckInterval); tick.Wait(ctx);) {
    state = fsm->GetState();
    if (std::ranges::count(targets, state)) return state;
    if (std::ranges::count(terminal, state))
      return Fail(Error(kErrSubComponentTerminalState).With(state));
    if (clock.Since(began) > timeout) return Fail(Error(kErrSubComponentWaitTimedOut).With(state));
  }
  return Fail(ctx.Check().error().With(fsm->GetState()));
}

State SubComponentManager::GetState(const std::string& name) const {
  ComponentFSM* fsm = GetFSM(name);
  return fsm ? fsm->GetState() : State::kNotInstalled;
}

SubComponentStatusInfo SubComponentManager::GetStatusInfo(const std::string& name) const {
  auto config = GetConfig(name);
  SubComponentStatusInfo info{.name = name, .env_from_main = config && config->env_from_main};
  ComponentFSM* fsm = GetFSM(name);
  if (!fsm) return info;

  info.state = fsm->GetState();
  info.activity = fsm->GetActivityOrProgress();
  if (const ProcessManager& runner = fsm->GetRunner(); runner.IsRunning()) {
    info.pid = runner.GetPID();
    info.uptime = FormatDuration(Round(runner.Age(), 1s));
  }
  return info;
}

std::vector<SubComponentStatusInfo> SubComponentManager::GetAllStatusInfo() const {
  std::vector<SubComponentStatusInfo> all;
  for (const auto& [name, config] : GetConfigs()) all.push_back(GetStatusInfo(name));
  return all;
}

std::map<std::string, SubComponent> SubComponentManager::GetStatus() const {
  std::map<std::string, SubComponent> all;
  for (const auto& [name, config] : GetConfigs()) all[name] = {name, config, GetState(name)};
  return all;
}

Result<void> SubComponentManager::UpdateStatus(const std::string& name, State status, int pid) {
  TRY(db_.GetDB().Exec(R"(
      UPDATE managed_components SET status = ?, pid = ?,
        started_at = CASE WHEN ? THEN CURRENT_TIMESTAMP ELSE started_at END
      WHERE name = ?)",
                       {json::NameOf(status), pid, status == State::kStarting, name}));
  return {};
}

Result<void> CheckEnvironment(const Environment& env) {
  for (const auto& [name, value] : env) {
    if (name.empty()) return Fail("environment variable name is empty");
    const std::string quoted = text::Quote(name);
    if (name.contains('=')) return Fail("environment variable name {} contains \"=\"", quoted);
    if (name.find_first_of("\r\n") != std::string::npos) {
      return Fail("environment variable name {} contains a line break", quoted);
    }
    if (name.contains('\0')) {
      return Fail("environment variable name {} contains a NUL character", quoted);
    }
    if (value.contains('\0')) return Fail("value of {} contains a NUL character", quoted);
  }
  return {};
}

Result<void> SubComponentManager::PersistEnvironment(const std::string& name,
                                                     const Environment& env) {
  TRY(db_.GetDB().Exec("UPDATE managed_components SET environment_json = ? WHERE name = ?",
                       {json::Write(env), name}));
  return {};
}

Result<Environment> SubComponentManager::LoadPersistedEnvironment(const std::string& name) const {
  auto row = TRY(db_.GetDB().QueryRow(
      "SELECT environment_json FROM managed_components WHERE name = ?", {name}));
  if (row.Text(0).empty()) return Environment{};
  return json::Read<Environment>(row.Text(0));
}

std::optional<Environment> SubComponentManager::GetInMemoryEnv(const std::string& name) const {
  ComponentFSM* fsm = GetFSM(name);
  if (!fsm) return std::nullopt;
  return fsm->GetPersistedEnv();
}

std::optional<SubComponentConfig> SubComponentManager::GetConfig(const std::string& name) const {
  auto registry = registry_.Lock();
  auto found = registry->configs.find(name);
  if (found == registry->configs.end()) return std::nullopt;
  return found->second;
}

ComponentFSM* SubComponentManager::GetFSM(const std::string& name) const {
  auto registry = registry_.Lock();
  auto found = registry->components.find(name);
  return found == registry->components.end() ? nullptr : found->second.get();
}

std::vector<ComponentFSM*> SubComponentManager::GetFSMs() const {
  std::vector<ComponentFSM*> machines;
  auto registry = registry_.Lock();
  for (const auto& [name, fsm] : registry->components) machines.push_back(fsm.get());
  return machines;
}

void SubComponentManager::LoadConfigs(const SubComponentConfigs& configs) {
  for (const auto& [name, config] : configs) {
    // It would share the main component's link and row.
    if (name == supervisor_.GetMainComponentName()) {
      launcherlog::Warn(
          "[SubComponentManager] Ignoring sub-component {}: it has the main component's name",
          name);
      continue;
    }
    if (auto ensured = EnsureRecord(name, config); !ensured) {
      launcherlog::Warn("[Supervisor] Failed to ensure DB record for {}: {}", name,
                        ensured.error());
    }
    setConfig(name, config);
  }
  launcherlog::Info("[SubComponentManager] Loaded {} sub-component configs", configs.size());
}

void SubComponentManager::setConfig(const std::string& name, const SubComponentConfig& config) {
  registry_.Lock()->configs.insert_or_assign(name, config);
  if (ComponentFSM* fsm = GetFSM(name)) fsm->SetConfig(config);
}

void SubComponentManager::InitializeFSMs() {
  for (const auto& [name, config] : GetConfigs()) {
    if (GetFSM(name)) continue;
    const bool installed = supervisor_.installer().IsSubComponentInstalled(name);
    ComponentFSM* fsm = registerFSM(NewSubComponentFSMWithState(
        supervisor_, name, config, installed ? State::kInstalled : State::kNotInstalled));
    if (!fsm) continue;

    launcherlog::Info(
        "[SubComponentManager] Created FSM for {} (env_from_main: {}, invocation: {})", name,
        config.env_from_main, config.InvocationName());
    if (!installed && !config.IsOnDemand()) fsm->SetActivity("Waiting...");
  }
}

// Null when another thread was first to register the name.
ComponentFSM* SubComponentManager::registerFSM(std::unique_ptr<ComponentFSM> fsm) {
  const std::string name = fsm->GetName();
  auto registry = registry_.Lock();
  auto [entry, added] = registry->components.try_emplace(name, std::move(fsm));
  return added ? registry->unstarted.emplace_back(entry->second.get()) : nullptr;
}

std::vector<ComponentFSM*> SubComponentManager::StartFSMs(const Context& ctx, TaskGroup& tasks) {
  const auto machines = std::exchange(registry_.Lock()->unstarted, {});
  for (ComponentFSM* fsm : machines) {
    launcherlog::Info("[SubComponentManager] Starting FSM for {}", fsm->GetName());
    tasks.Go(ctx, std::bind_front(&ComponentFSM::Run, fsm));
  }
  return machines;
}

void SubComponentManager::Reconcile(ComponentFSM& fsm) {
  auto config = fsm.GetSubComponentConfig();
  if (!config || config->IsOnDemand()) return;
  State state = fsm.GetState();
  if (state == State::kInstalled) {
    startInstalledSubComponent(fsm, *config);
  } else if (state == State::kNotInstalled) {
    launcherlog::Info("[Supervisor] Main component running: installing sub-component {}",
                      fsm.GetName());
    TriggerInstall(fsm.GetName());
  }
}

void SubComponentManager::startInstalledSubComponent(ComponentFSM& fsm,
                                                     const SubComponentConfig& config) {
  const std::string& name = fsm.GetName();
  if (!config.env_from_main) {
    launcherlog::Info("[Supervisor] Sub-component {} installed, auto-starting", name);
    TriggerAutoStart(name);
  } else if (auto env = LoadPersistedEnvironment(name); env && !env->empty()) {
    launcherlog::Info("[Supervisor] Sub-component {} installed with cached env ({} vars), starting",
                      name, env->size());
    fsm.SendEvent({.type = EventType::kAutoStartTriggered});
  } else {
    launcherlog::Info(
        "[Supervisor] Sub-component {} installed but has no cached env, waiting for IPC injection",
        name);
  }
}

Result<void> SubComponentManager::EnsureRecord(const std::string& name,
                                               const SubComponentConfig& config) {
  TRY(db_.GetDB().Exec(
      R"(
      INSERT INTO managed_components (name, type, package_name, mode, desired_version, status)
      VALUES (?, 'sub', ?, ?, ?, 'not_installed')
      ON CONFLICT(name) DO UPDATE SET package_name = excluded.package_name, mode = excluded.mode,
        desired_version = excluded.desired_version)",
      {name, config.package, config.env_from_main ? "true" : "false", config.version}));
  return {};
}

Result<ComponentFSM*> SubComponentManager::find(const std::string& name) const {
  if (ComponentFSM* fsm = GetFSM(name)) return fsm;
  return Fail("unknown sub-component: {}", name);
}

void SubComponentManager::persistOrWarn(const std::string& name, const Environment& env) {
  if (auto stored = PersistEnvironment(name, env); !stored) {
    launcherlog::Warn("[SubComponentManager] Failed to persist env for {}: {}", name,
                      stored.error());
  }
}

}  // namespace tovak::supervisor
