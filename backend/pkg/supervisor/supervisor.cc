// Configuration, the way up and the way down.

#include "backend/pkg/supervisor/supervisor.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/supervisor/fsm/transitions.h"
#include "base/os/file.h"
#include "base/sync/timer.h"

namespace tovak::supervisor {
namespace {

constexpr Duration kDefaultStartupWait = 300s;
constexpr Duration kStartupCheckInterval = 250ms;
// Longer than the minute after which what is left of a process is killed.
constexpr Duration kShutdownWait = 70s;

std::string normalizePolicy(std::string_view policy) {
  return std::string(policy == "automatic" || policy == "coordinated" ? policy : "immediate");
}

void report(const ProgressFunc& progress, const std::string& line) {
  launcherlog::Info("[Supervisor] {}", line);
  if (progress) progress(line);
}

}  // namespace

Supervisor::Supervisor(Layout layout, std::string package_service_url, db::Database& db,
                       Clock& clock)
    : db_(db),
      clock_(clock),
      events_(db, clock),
      installer_(std::move(layout), std::move(package_service_url), db, events_, installerHooks(),
                 clock),
      pacer_(events_, clock),
      versions_(*this, pacer_),
      sub_components_(*this, db),
      maintenance_(db, events_, clock) {}

Supervisor::~Supervisor() {
  if (!stopped_.Fired()) Stop();
}

Installer::Hooks Supervisor::installerHooks() {
  return {
      .http_client =
          [this](Duration timeout) {
            HTTPClientFactory factory = settings_.Lock()->http_client_factory;
            return factory ? factory(timeout) : http::Client({.timeout = timeout});
          },
      .main_component = [this] { return GetMainComponentName(); },
      .set_activity =
          [this](const std::string& component, std::string activity) {
            if (ComponentFSM* fsm = GetComponentFSM(component))
              fsm->SetActivity(std::move(activity));
          },
      .known_components =
          [this] {
            std::vector<std::string> names;
            for (const ComponentFSM* fsm : machines()) names.push_back(fsm->GetName());
            return names;
          },
  };
}

std::string Supervisor::packageAuthHeader() const {
  TextProvider provider = settings_.Lock()->auth_header_provider;
  return provider ? provider() : "";
}

void Supervisor::SetMainComponent(std::string name, std::string_view upgrade_policy) {
  auto settings = settings_.Lock();
  settings->main.name = std::move(name);
  settings->main.upgrade_policy = normalizePolicy(upgrade_policy);
}

void Supervisor::ConfigureMainComponent(MainComponentConfig config) {
  config.upgrade_policy = normalizePolicy(config.upgrade_policy);
  auto ensured = db_.GetDB().Exec(
      "INSERT INTO managed_components (name, type, package_name, mode, status)"
      " VALUES (?, 'main', ?, 'auto', 'not_installed') ON CONFLICT(name) DO NOTHING",
      {config.name, config.name});
  if (!ensured) {
    launcherlog::Warn("[Supervisor] Failed to ensure DB record for main component {}: {}",
                      config.name, ensured.error());
  }
  launcherlog::Info("[Supervisor] Configured main component: {} (policy: {})", config.name,
                    config.upgrade_policy);

  auto settings = settings_.Lock();
  settings->main = std::move(config);
  settings->configured = true;
}

void Supervisor::LoadSubComponentConfigs(const SubComponentConfigs& configs) {
  sub_components_.LoadConfigs(configs);
  launcherlog::Info("[Supervisor] Loaded {} sub-component configs", configs.size());
}

void Supervisor::EnsureSubComponents(const SubComponentConfigs& configs) {
  if (configs.empty()) return;
  sub_components_.LoadConfigs(configs);
  if (!supervision_.Lock()->ctx) return;  // Start makes the machines.

  std::vector<ComponentFSM*> added = startNewSubComponentFSMs();
  for (ComponentFSM* fsm : added) {
    if (IsMainComponentRunning()) sub_components_.Reconcile(*fsm);
    launcherlog::Info("[Supervisor] Registered new sub-component from schema: {} (invocation: {})",
                      fsm->GetName(), fsm->GetSubComponentConfig()->InvocationName());
  }
  if (!added.empty()) {
    launcherlog::Info("[Supervisor] Ensured sub-components from schema: {} new, {} total",
                      added.size(), sub_components_.GetConfigs().size());
  }
}

Result<void> Supervisor::Start(const Context& ctx, const ProgressFunc& progress) {
  {
    auto supervision = supervision_.Lock();
    if (supervision->ctx) return {};
    supervision->ctx = ctx;
  }
  launcherlog::Info("[Supervisor] Starting supervision with {} sub-component configs",
                    sub_components_.GetConfigs().size());
  tasks_.Go(ctx, [this](const Context& ctx) { eventLoop(ctx); });
  auto levelled = levelSet(ctx, progress);
  announceMachines();
  TRY(levelled, "level set failed");
  return {};
}

void Supervisor::announceMachines() {
  if (!announced_.Fire()) return;
  std::function<void(Supervisor&)> hook = settings_.Lock()->on_machines_ready;
  if (hook) hook(*this);
}

Result<void> Supervisor::levelSet(const Context& ctx, const ProgressFunc& progress) {
  launcherlog::Info("[Supervisor] Starting Level Set phase");
  Settings settings = settings_.Get();
  if (!settings.configured)
    return Fail("main component not configured - call ConfigureMainComponent first");

  ComponentFSM& main = createMainFSM(settings);
  bool installed = main.GetState() == State::kInstalled;
  sub_components_.InitializeFSMs();
  announceMachines();
  startNewSubComponentFSMs();
  machine_tasks_.Go(ctx, std::bind_front(&ComponentFSM::Run, &main));

  report(progress, installed ? "Starting service..." : "Installing service...");
  main.SendEvent({.type = installed ? EventType::kStartRequested : EventType::kInstallRequested});
  TRY(awaitStartup(ctx, progress));
  launcherlog::Info("[Supervisor] Level Set complete, entering Supervise phase");
  return {};
}

bool Supervisor::isMainComponentInstalled(const MainComponentConfig& config) const {
  if (config.command.empty() || config.command.front().empty()) return false;
  const std::string& program = config.command.front();
  return os::Exists(program) || os::Exists(os::Join(config.working_dir, program)) ||
         os::Exists(os::Join(installer_.layout().SoftwareLink(config.name), program));
}

ComponentFSM& Supervisor::createMainFSM(const Settings& settings) {
  const MainComponentConfig& config = settings.main;
  auto fsm = NewMainComponentFSM(
      *this, config, isMainComponentInstalled(config) ? State::kInstalled : State::kNotInstalled);

  ProcessManager& runner = fsm->GetRunner();
  runner.ConfigureWithCommand(config.command, config.config_path, config.working_dir);
  if (LogWriterProvider* logs = settings.log_provider) {
    auto registered = logs->RegisterComponent(config.name, config.logging, /*parent=*/"");
    if (!registered) {
      launcherlog::Warn("[Supervisor] Failed to register log writer for {}: {}", config.name,
                        registered.error());
    }
    // A name that is taken is most often one that a supervisor before this one registered: its
    // writer is this one's too. For any other name the provider gives its fallback.
    runner.SetLogWriter(logs->GetWriter(config.name));
  }
  if (!settings.ipc_socket_path.empty()) {
    launcherlog::Info("[Supervisor] Main component will use IPC socket: {}",
                      settings.ipc_socket_path);
    runner.AddEnvironmentVar("LAUNCHER_IPC_SOCKET", settings.ipc_socket_path);
  }
  for (const auto& [name, value] : config.env_vars) runner.AddEnvironmentVar(name, value);

  return *(supervision_.Lock()->main = std::move(fsm));
}

std::vector<ComponentFSM*> Supervisor::startNewSubComponentFSMs() {
  const Context ctx = *supervision_.Lock()->ctx;
  sub_components_.InitializeFSMs();
  return sub_components_.StartFSMs(ctx, machine_tasks_);
}

void Supervisor::NoteRunning(const std::string& component) {
  if (component == GetMainComponentName()) main_running_.Fire();
}

void Supervisor::eventLoop(const Context& ctx) {
  launcherlog::Info("[Supervisor] Event loop started");
  while (WaitAny(ctx, main_running_) != 0) {
    main_running_.Take();
    reconcileSubComponentsOnMainRunning();
  }
  launcherlog::Info("[Supervisor] Event loop stopping");
}

void Supervisor::reconcileSubComponentsOnMainRunning() {
  for (ComponentFSM* fsm : sub_components_.GetFSMs()) sub_components_.Reconcile(*fsm);
}

Result<void> Supervisor::EnsureMainComponentRunning(const Context& ctx,
                                                    const ProgressFunc& progress) {
  ComponentFSM* main = GetComponentFSM(GetMainComponentName());
  if (!main) return Fail("main component {} not initialized", GetMainComponentName());

  State state = main->GetState();
  if (state == State::kRunning) {
    report(progress, "Service is running!");
    return {};
  }
  if (state == State::kInstalled || state == State::kStopped || state == State::kFailed) {
    report(progress, "Starting service...");
    main->SendEvent({.type = state == State::kInstalled ? EventType::kStartRequested
                                                        : EventType::kRestartRequested});
  }
  return awaitStartup(ctx, progress);
}

Result<void> Supervisor::awaitStartup(const Context& ctx, const ProgressFunc& progress) {
  report(progress, "Waiting for startup...");
  TRY(waitForMainComponentRunning(ctx), "main component failed to start");
  report(progress, "Service is running!");
  return {};
}

// The first look comes only after a while, so that it does not find the state that was just left.
Result<void> Supervisor::waitForMainComponentRunning(const Context& ctx) {
  MainComponentConfig config = GetMainComponentConfig();
  Timer deadline(clock_, StartupTimeout(config.startup_indicator, kDefaultStartupWait));
  for (Ticker tick(clock_, kStartupCheckInterval);; tick.Take()) {
    WaitAny(ctx, stopped_, deadline, tick);
    TRY(ctx.Check());
    if (stopped_.Fired()) return Fail(kErrCanceled);

    State state = GetComponentState(config.name);
    if (state == State::kRunning) return {};
    if (state == State::kFailed) return Fail("{} failed to start", config.name);
    if (deadline.Ready())
      return Fail("timeout waiting for {} to start (current state: {})", config.name, state);
  }
}

void Supervisor::Stop(const Context& ctx) {
  if (!stopped_.Fire()) {
    launcherlog::Debug("[Supervisor] Already stopped, skipping");
    return;
  }
  launcherlog::Info("[Supervisor] Stopping supervision...");
  machine_tasks_.Cancel();
  tasks_.Cancel();

  // A task that is slow to notice must not keep the processes from being stopped.
  Signal joined;
  TaskGroup joiner;
  auto join = [this, joined](const Context&) {
    machine_tasks_.Wait();
    tasks_.Wait();
    joined.Fire();
  };
  if (!joiner.Go(join)) join(ctx);
  if (joined.Wait(ctx)) {
    launcherlog::Info("[Supervisor] Supervision stopped");
  } else {
    launcherlog::Warn("[Supervisor] FSM stop timed out");
  }

  markHalted(State::kStopping);
  stopProcesses();
  joiner.Wait();
  markHalted(State::kStopped);
  launcherlog::Info("[Supervisor] All components stopped");
}

// Nothing moves the machines after Stop, so what they last said would stand for good. A component
// that was never started keeps its state: that one is still true.
void Supervisor::markHalted(State state) {
  for (ComponentFSM* fsm : machines()) {
    const State now = fsm->GetState();
    if (now == State::kNotInstalled || now == State::kInstalled || now == State::kStopped) continue;
    fsm->MarkHalted(state);
  }
}

// All are signalled before any is waited for, so that their grace periods overlap.
void Supervisor::stopProcesses() {
  const std::vector<ComponentFSM*> all = machines();
  for (ComponentFSM* fsm : all) {
    bool main = fsm->GetName() == GetMainComponentName();
    launcherlog::Info("[Supervisor] Stopping {}: {}", main ? "main component" : "sub-component",
                      fsm->GetName());
    if (!main && fsm->GetRunner().GetPID() == 0) {
      launcherlog::Debug("[Supervisor] Sub-component {} has no runner (not started?)",
                         fsm->GetName());
    }
    fsm->GetRunner().Close();
  }

  launcherlog::Info("[Supervisor] Waiting up to {} for processes to terminate...", kShutdownWait);
  const Instant began = clock_.Monotonic();
  for (ComponentFSM* fsm : all) {
    if (auto ended = fsm->GetRunner().Join(kShutdownWait - clock_.Since(began)); !ended) {
      launcherlog::Warn("[Supervisor] {} did not exit cleanly: {}", fsm->GetName(), ended.error());
    } else if (fsm->GetRunner().GetPID() != 0) {
      launcherlog::Info("[Supervisor] {} terminated", fsm->GetName());
    }
  }
}

}  // namespace tovak::supervisor
