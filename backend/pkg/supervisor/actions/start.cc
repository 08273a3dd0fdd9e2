#include "backend/pkg/supervisor/actions/actions.h"
#include "backend/pkg/supervisor/actions/support.h"
#include "backend/pkg/supervisor/supervisor.h"

namespace tovak::supervisor {
namespace {

constexpr Duration kDefaultSilence = 30s;
// How long a process with a handed-over environment and no pattern must live to count as started.
constexpr Duration kProbation = 2s;

using Indicator = std::optional<SubComponentStartupIndicator>;

Failure failStart(ComponentFSM& fsm, const Error& cause, std::string_view kind = "") {
  fsm.SetActivity(fmt::format("Failed to start: {}", cause));
  fsm.GetRunner().ReportFailedStart(cause);
  return Fail(cause, "failed to start {}{}", kind, fsm.GetName());
}

void watchForPattern(ComponentFSM& fsm, StartId start, const Indicator& indicator,
                     std::string log_prefix) {
  fsm.supervisor().Go([&fsm, start, indicator, log_prefix](const Context& ctx) {
    auto started = fsm.GetRunner().WaitForStartup(ctx, start, indicator ? indicator->pattern : "",
                                                  StartupTimeout(indicator, kDefaultSilence));
    if (!started && !ctx.Done()) launcherlog::Error("{}: {}", log_prefix, started.error());
  });
}

void attachLogWriter(ComponentFSM& fsm, const SubComponentConfig& config) {
  const std::string& name = fsm.GetName();
  LogWriterProvider* logs = fsm.supervisor().GetLogProvider();
  if (!logs) {
    launcherlog::Warn("[Supervisor] No log provider available for sub-component {}", name);
    return;
  }
  std::string parent = fsm.supervisor().GetMainComponentName();
  if (logs->RegisterComponent(name, config.logging, parent)) {
    launcherlog::Info("[Supervisor] Registered log writer for sub-component: {} (parent: {})", name,
                      parent);
  } else {
    launcherlog::Debug(
        "[Supervisor] Component {} already registered with log provider, reusing existing writer",
        name);
  }
  fsm.GetRunner().SetLogWriter(logs->GetWriter(name));
}

Result<void> startSubComponentProcess(ComponentFSM& fsm, const SubComponentConfig& config,
                                      const std::string& install_path, const Environment& env,
                                      Duration probation) {
  const std::string& name = fsm.GetName();
  ProcessManager& runner = fsm.GetRunner();
  runner.ConfigureWithCommand(
      config.runtime.command, /*config_path=*/"",
      resolveSubComponentWorkingDir(name, config.runtime.working_dir, install_path));
  for (const auto& [variable, value] : env) runner.AddEnvironmentVar(variable, value);
  attachLogWriter(fsm, config);
  fsm.supervisor().installer().KeepCurrentVersion(name);
  StartId start = TRY(runner.Start());

  const Indicator& indicator = config.runtime.startup_indicator;
  if (indicator && !indicator->pattern.empty()) {
    watchForPattern(fsm, start, indicator, "[Supervisor] Startup detection failed for " + name);
  } else if (probation == 0s) {
    fsm.SendEvent({.type = EventType::kStartupSuccess, .start = start});
  } else {
    fsm.supervisor().Go([&runner, start, probation](const Context& ctx) {
      runner.ConfirmStartup(ctx, start, probation);
    });
  }
  return {};
}

// A parameter that cannot be computed is left out; the start goes ahead.
Environment resolveApplicabilityParams(const std::vector<ApplicabilityParam>& params,
                                       const std::string& main_config_path) {
  if (params.empty()) return {};
  if (main_config_path.empty()) {
    launcherlog::Warn(
        "[Supervisor] No main component config path, cannot resolve applicability params");
    return {};
  }
  auto main_env = readDotenvFile(main_config_path);
  if (!main_env) {
    launcherlog::Warn("[Supervisor] Failed to read main config for applicability params: {}",
                      main_env.error());
    return {};
  }

  Environment env;
  for (const auto& [name, binding] : params) {
    if (auto value = evaluateApplicabilityBinding(binding, *main_env)) {
      env[name] = json::ToText(*value);
      // The file holds passwords.
      launcherlog::Info("[Supervisor] Applicability param: {} = ****", name);
    } else {
      launcherlog::Warn("[Supervisor] Failed to evaluate applicability binding {}: {}", name,
                        value.error());
    }
  }
  return env;
}

Result<void> startWithComputedEnv(ComponentFSM& fsm, const SubComponentConfig& config) {
  Supervisor& supervisor = fsm.supervisor();
  const std::string& name = fsm.GetName();
  std::string install_path =
      TRY(supervisor.installer().GetInstallPath(name), "failed to get install path for {}", name);
  Environment env = resolveApplicabilityParams(config.applicability_params,
                                               supervisor.GetMainComponentConfig().config_path);
  TRY(startSubComponentProcess(fsm, config, install_path, env, /*probation=*/0s),
      "failed to start {}", name);
  return {};
}

Result<void> startWithHandedOverEnv(ComponentFSM& fsm, Environment env) {
  const std::string& name = fsm.GetName();
  const SubComponentConfig config = TRY(fsm.GetSubComponentConfig());
  if (config.logging && !config.logging->env.empty()) {
    for (const auto& [variable, value] : config.logging->env) env[variable] = value;
    launcherlog::Debug("[Supervisor] Applied {} logging env vars for sub-component: {}",
                       config.logging->env.size(), name);
  }
  std::string install_path = fsm.supervisor().installer().GetInstallPath(name).value_or("");
  auto started = startSubComponentProcess(fsm, config, install_path, env, kProbation);
  if (!started) return failStart(fsm, started.error());
  return {};
}

Result<void> startFromMemory(ComponentFSM& fsm) {
  Environment env = fsm.GetPersistedEnv();
  launcherlog::Debug("[Action:{}] Launching with {} in-memory env vars", fsm.GetName(), env.size());
  return startWithHandedOverEnv(fsm, std::move(env));
}

// An operator's start wipes the slate.
void beginManualStart(ComponentFSM& fsm, std::string_view how) {
  launcherlog::Info("[Action:{}] User-initiated start of a non-running component{}", fsm.GetName(),
                    how);
  fsm.ResetRestartBackoff();
  fsm.SetActivity("");
}

}  // namespace

Result<void> actionStartProcess(ComponentFSM& fsm, const Event&) {
  launcherlog::Info("[Action:{}] Starting process", fsm.GetName());
  fsm.SetActivity("");

  ComponentFSM::Config config = fsm.GetConfig();
  if (const auto* main = std::get_if<MainComponentConfig>(&config)) {
    auto start = fsm.GetRunner().Start();
    if (!start) return failStart(fsm, start.error());
    watchForPattern(fsm, *start, main->startup_indicator,
                    fmt::format("[Action:{}] Startup detection failed", fsm.GetName()));
  } else if (auto started = startWithComputedEnv(fsm, std::get<SubComponentConfig>(config));
             !started) {
    return failStart(fsm, started.error(), "sub-component ");
  }
  fsm.SetActivity("");
  return {};
}

Result<void> actionStartWithBackoff(ComponentFSM& fsm, const Event& event) {
  launcherlog::Info("[Action:{}] Restarting process", fsm.GetName());
  return actionStartProcess(fsm, event);
}

Result<void> actionManualStart(ComponentFSM& fsm, const Event& event) {
  beginManualStart(fsm, "");
  return actionStartProcess(fsm, event);
}

Result<void> actionLogHealthy(ComponentFSM& fsm, const Event&) {
  launcherlog::Info("[Action:{}] Process started successfully", fsm.GetName());
  fsm.SetActivity("");
  report(fsm, EventSeverity::kInfo, "started");
  return {};
}

Result<void> actionStartWithPersistedEnv(ComponentFSM& fsm, const Event&) {
  const std::string& name = fsm.GetName();
  launcherlog::Info("[Action:{}] Starting with persisted environment", name);
  fsm.SetActivity("");
  auto stored = fsm.supervisor().GetSubComponentManager().LoadPersistedEnvironment(name);
  if (!stored)
    launcherlog::Warn("[Action:{}] Failed to load persisted env: {}", name, stored.error());
  Environment env = stored.value_or(Environment{});
  launcherlog::Debug("[Action:{}] Using {} persisted env vars", name, env.size());
  return startWithHandedOverEnv(fsm, std::move(env));
}

Result<void> actionManualStartWithPersistedEnv(ComponentFSM& fsm, const Event& event) {
  beginManualStart(fsm, " (persisted env)");
  return actionStartWithPersistedEnv(fsm, event);
}

Result<void> actionStartWithProvidedEnv(ComponentFSM& fsm, const Event& event) {
  const std::string& name = fsm.GetName();
  launcherlog::Info("[Action:{}] Starting with provided environment", name);
  fsm.SetActivity("");
  if (event.env) fsm.SetPersistedEnv(*event.env);
  Environment env = event.env.value_or(Environment{});
  launcherlog::Debug("[Action:{}] Using {} provided env vars", name, env.size());
  if (auto stored = fsm.supervisor().GetSubComponentManager().PersistEnvironment(name, env);
      !stored) {
    launcherlog::Warn("[Action:{}] Failed to persist env: {}", name, stored.error());
  }
  return startWithHandedOverEnv(fsm, std::move(env));
}

Result<void> actionUpdatePersistedEnv(ComponentFSM& fsm, const Event& event) {
  launcherlog::Debug("[Action:{}] Updating persisted environment", fsm.GetName());
  if (event.env) fsm.SetPersistedEnv(*event.env);
  return {};
}

Result<void> actionOnDemandInstallOnStart(ComponentFSM& fsm, const Event& event) {
  launcherlog::Info("[Action:{}] On-demand /start in NotInstalled: installing then starting",
                    fsm.GetName());
  if (event.env) {
    fsm.SetPersistedEnv(*event.env);
    launcherlog::Debug("[Action:{}] Stashed {} env vars in-memory for post-install start",
                       fsm.GetName(), event.env->size());
  }
  return actionBeginInstall(fsm, event);
}

Result<void> actionOnDemandPostInstallReemitStart(ComponentFSM& fsm, const Event&) {
  launcherlog::Info("[Action:{}] On-demand install complete, re-emitting StartRequested",
                    fsm.GetName());
  fsm.SetActivity("Install complete, starting...");
  fsm.SendEvent({.type = EventType::kStartRequested, .env = fsm.GetPersistedEnv()});
  return {};
}

Result<void> actionOnDemandStart(ComponentFSM& fsm, const Event& event) {
  launcherlog::Info("[Action:{}] On-demand start", fsm.GetName());
  fsm.SetActivity("Starting...");
  if (event.env) fsm.SetPersistedEnv(*event.env);
  return startFromMemory(fsm);
}

Result<void> actionOnDemandStartIdempotent(ComponentFSM& fsm, const Event& event) {
  launcherlog::Info("[Action:{}] /start while Running: refreshing in-memory env (no restart)",
                    fsm.GetName());
  if (event.env) {
    fsm.SetPersistedEnv(*event.env);
    launcherlog::Debug("[Action:{}] Refreshed {} in-memory env vars", fsm.GetName(),
                       event.env->size());
  }
  return {};
}

Result<void> actionOnDemandRestartFromMemory(ComponentFSM& fsm, const Event&) {
  launcherlog::Info("[Action:{}] On-demand restart with in-memory env", fsm.GetName());
  fsm.SetActivity("Restarting...");
  return startFromMemory(fsm);
}

Result<void> actionManualRestartFromMemory(ComponentFSM& fsm, const Event& event) {
  beginManualStart(fsm, " (in-memory env)");
  return actionOnDemandRestartFromMemory(fsm, event);
}

}  // namespace tovak::supervisor
