#include "backend/pkg/setup/launch.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/bindings/materialize.h"
#include "backend/pkg/setup/config/evaluation.h"
#include "backend/pkg/setup/wizard/store.h"
#include "base/os/env.h"
#include "base/text/text.h"

namespace tovak::setup {
namespace {

using launcherlog::Debug;
using launcherlog::Info;
using launcherlog::Warn;

LaunchProgress completion() { return {.message = "Installation complete!", .complete = true}; }

LaunchProgress simulate(const Context& ctx, Clock& clock, const ProgressFunc& progress) {
  constexpr std::pair<std::string_view, Duration> kSteps[] = {
      {"Preparing installation...", 300ms},  {"Creating directories...", 300ms},
      {"Extracting package...", 500ms},      {"Writing configuration...", 300ms},
      {"Writing certificates...", 300ms},    {"Writing environment...", 300ms},
      {"Activating installation...", 300ms}, {"Starting service...", 500ms},
      {"Service is running!", 300ms},
  };
  Debug("[Launch] MOCK_INSTALL - simulating installation");
  for (const auto& [step, pause] : kSteps) {
    progress(step);
    ctx.Sleep(pause, clock);
  }
  return completion();
}

// Logs the failure as well.
Failure stopAt(std::string_view what, const Error& cause) {
  launcherlog::Error("[Launch] {}: {}", what, cause);
  return Fail(cause, "{}", what);
}

// Anyone may have posted these, and they become paths. One that is missing fails later, and better.
Result<void> checkIdentity(const WizardComponentState& chosen) {
  TRY(CheckNamePart("package", chosen.package));
  if (!chosen.version.empty()) TRY(CheckNamePart("version", chosen.version));
  if (!chosen.sha256.empty()) TRY(CheckNamePart("sha256", chosen.sha256));
  return {};
}

// A cluster does not get to say what only this appliance knows, such as its way to the cloud.
void mergePlanSettings(const ComponentSchema& schema, Values& config, const Values& settings) {
  const auto bindings = schema.ExtractBindingsFromParameters();
  for (const auto& [name, value] : settings) {
    if (config.contains(name)) continue;
    const auto binding = bindings.find(name);
    if (binding != bindings.end() && !bindsProvisioning(binding->second)) {
      Info("[Launch] Not taking {} from the plan: computed from launcher state", name);
    } else {
      config[name] = value;
    }
  }
}

Values inheritedOrNone(Service& service, const Context& ctx, const WizardComponentState& chosen) {
  if (chosen.installation_mode != kModeProvisioned) return {};
  const auto settings = service.getInheritedClusterSettings(ctx, chosen.package);
  if (!settings) Warn("[Launch] Failed to get inherited settings: {}", settings.error());
  return settings.value_or(Values());
}

// In order of precedence: what was entered, what is computed, the join plan, the defaults.
Result<Values> assembleConfig(Service& service, const Context& ctx, const WizardProgress& wizard,
                              const ComponentSchema& schema) {
  const WizardComponentState& chosen = wizard.component;
  const SecretMask secrets(schema, service.BuildLauncherState(),
                           inheritedOrNone(service, ctx, chosen), wizard.GetProvisioningData());
  const auto& [evaluator, inherited] = secrets.real();
  Values config = TRY(secrets.Unmask(wizard.config, chosen.selected_profile));
  config.merge(evaluatePreconfiguredParameters(schema, evaluator));
  mergePlanSettings(schema, config, inherited);
  const auto filled = materializeDefaults(schema, config, chosen.installation_mode, evaluator);
  if (!filled.empty()) {
    Info("[Launch] Materialized {} schema default(s) missing from submitted config: [{}]",
         filled.size(), text::Join(filled, " "));
  }
  return config;
}

// Returns what it installed.
Result<WizardComponentState> install(Service& service, const Context& ctx,
                                     const ProgressFunc& progress) {
  progress("Loading configuration...");
  const auto wizard = GetWizardProgress(ctx, service.db());
  if (!wizard) {
    launcherlog::Error("[Launch] Failed to get wizard progress: {}", wizard.error());
    return Fail(wizard.error(), "Failed to get wizard state");
  }
  const WizardComponentState& chosen = wizard->component;
  if (chosen.package.empty()) {
    Warn("[Launch] No component selected in wizard state");
    return Fail("No component selected");
  }
  if (auto safe = checkIdentity(chosen); !safe) return stopAt("Installation failed", safe.error());
  const auto schema = service.schemas().GetWizardComponentSchema(ctx, chosen.package, kDefaultArch);
  if (!schema) return stopAt("Failed to get schema", schema.error());
  const auto config = assembleConfig(service, ctx, *wizard, *schema);
  if (!config) return stopAt("Installation failed", config.error());

  const InstallOptions options{.schema = *schema,
                               .config = *config,
                               .component_choice = {.choice = chosen.choice,
                                                    .package = chosen.package,
                                                    .version = chosen.version,
                                                    .sha256 = chosen.sha256,
                                                    .profile = chosen.selected_profile,
                                                    .installation_mode = chosen.installation_mode,
                                                    .docker_digest = chosen.docker_digest},
                               .wizard_state = *wizard,
                               .cache_dir = service.cache().dir(),
                               .target_root = service.root()};
  const auto installed = service.PerformInstallWithProgress(ctx, options, progress);
  if (!installed) return stopAt("Installation failed", installed.error());
  return chosen;
}

void dropUnusedPlan(db::Database& db, const std::string& component) {
  if (const auto cleared = ClearProvisioningForComponent(Context(), db, component)) {
    Debug("[Launch] Cleared unused provisioning data for {}", component);
  } else {
    Warn("[Launch] Failed to clear provisioning data for {}: {}", component, cleared.error());
  }
}

}  // namespace

LaunchProgress Launch(Service& service, const Context& ctx, const ProgressFunc& progress) {
  const std::lock_guard turn(service.launch_turn());
  Info("[Launch] Starting launch sequence...");
  if (os::Getenv("LAUNCHER_MOCK_INSTALL") == "true") {
    return simulate(ctx, service.clock(), progress);
  }

  const auto chosen = install(service, ctx, progress);
  if (!chosen) return {.message = chosen.error().message(), .error = chosen.error().message()};
  if (const auto started = service.daemon().EnterOperatingMode(ctx, progress); !started) {
    launcherlog::Error("[Launch] Component installed but failed to start: {}", started.error());
    return {.message = fmt::format("Service failed to start: {}", started.error()),
            .error = fmt::format("Failed to start service: {}", started.error()),
            .start_failed = true};
  }
  if (chosen->installation_mode != kModeProvisioned) dropUnusedPlan(service.db(), chosen->package);
  return completion();
}

}  // namespace tovak::setup
