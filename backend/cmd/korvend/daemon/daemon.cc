#include "backend/cmd/korvend/daemon/daemon.h"

#include "backend/cmd/korvend/daemon/api/server.h"
#include "backend/cmd/korvend/daemon/settings.h"
#include "backend/pkg/bootstrap/bootstrap.h"
#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/paths/paths.h"
#include "base/crypto/secret.h"
#include "base/os/path.h"
#include "base/sync/timer.h"

namespace tovak::daemon {
namespace {

constexpr Duration kLoopInterval = 2s;

// A state that is stored but cannot be read must not be taken for a new appliance's.
Result<state::State> loadState(db::Database& db) {
  const auto stored = db.GetState();
  if (stored) return stored;
  if (!stored.error().Is(db::kErrNoState)) return Fail(stored.error(), "failed to read state");
  launcherlog::Warn("No existing state found, starting as Unscoped: {}", stored.error());
  TRY(db.SetState(state::State::kUnscoped), "failed to set initial state");
  return state::State::kUnscoped;
}

}  // namespace

Result<std::unique_ptr<Daemon>> Daemon::New(Options options, Clock& clock) {
  launcherlog::Info("Initializing korvend...");
  launcherlog::Debug("Config: {}", options.config_path);
  launcherlog::Debug("Database: {}", options.db_path);
  launcherlog::Debug("IPC Socket: {}", options.ipc_socket_path);
  auto db = TRY(db::Database::New(options.db_path, clock), "failed to initialize database");
  const state::State state = TRY(loadState(*db));

  std::unique_ptr<Daemon> daemon(new Daemon(std::move(options), std::move(db), state, clock));
  daemon->startServices();
  launcherlog::Info("Daemon initialized in {} mode, state: {}, base_domain: {}",
                    String(daemon->GetMode()), daemon->GetState(), daemon->GetBaseDomain());
  return daemon;
}

Daemon::Daemon(Options options, std::unique_ptr<db::Database> db, state::State state, Clock& clock)
    : options_(std::move(options)),
      clock_(clock),
      start_time_(clock.Now()),
      instance_(crypto::RandomUuid()),
      db_(std::move(db)),
      state_(state),
      logs_(*db_, paths::LogDir()),
      vozida_(options_.vozida_socket_path),
      supervision_(*this),
      ipc_(ctx_, options_.ipc_socket_path, supervision_) {}

Daemon::~Daemon() { (void)Close(); }

void Daemon::startServices() {
  if (auto stored = initializeBaseDomain(*db_); !stored) {
    launcherlog::Warn("Failed to initialize base domain: {}", stored.error());
  }
  if (auto opened = logs_.initializeLogManager(); !opened) {
    launcherlog::Warn("Failed to initialize log manager: {}", opened.error());
  }
  openMetrics();
  installer_.emplace(*db_, *this, setup::ServiceOptions{.clock = clock_});
  if (auto obeyed = bootstrap::ProcessBootstrapConfig(*db_, state_); !obeyed) {
    launcherlog::Warn("Failed to process bootstrap config: {}", obeyed.error());
  }
  if (metrics_) metrics_->configureMetricsFromWizard();
  remote_access_.emplace(ctx_, *installer_, IsAppliance() ? &vozida_ : nullptr);
  remote_access_->Start();
  clock_sync_ = clocksync::NewEngine(*db_, IsAppliance(), vozida_.socket_path());
}

void Daemon::openMetrics() {
  auto store = metrics::NewStore(os::Join(os::Dir(options_.db_path), "metrics.db"), clock_);
  if (!store) return launcherlog::Warn("Failed to initialize metrics store: {}", store.error());
  metrics_ = std::make_unique<Metrics>(*std::move(store), *db_, clock_);
}

Result<void> Daemon::StartServer(const std::string& address) {
  return Server(*this).Start(ctx_, address);
}

void Daemon::Run() {
  launcherlog::Info("Starting daemon main loop in {} mode", String(GetMode()));
  if (metrics_) metrics_->Start();
  TaskGroup tasks;
  tasks.Go(ctx_, [this](const Context& ctx) { clock_sync_->Run(ctx); });
  installer_->Go([this](const Context& ctx) { installer_->StartSeedSync(ctx); });
  installer_->GetRegistrationService().StartCertificateRenewalLoop(
      ctx_, [this] { remote_access_->onCertificateRenewed(); });

  for (Ticker tick(clock_, kLoopInterval); tick.Wait(ctx_);) {
    if (GetMode() == Mode::kSetup) continue;
    if (auto ensured = ensureOperating(); !ensured && !ctx_.Done()) {
      launcherlog::Error("Error in operating loop: {}", ensured.error());
    }
  }
  launcherlog::Info("Daemon shutting down...");
}

Result<void> Daemon::ensureOperating() {
  ipc_.ensureIPCServerRunning();
  remote_access_->StartTunnelIfRegistered(kTunnelTarget);
  remote_access_->ensureTenantRegistration();
  if (!GetSupervisor()) return supervision_.Resume();
  observeMainComponentState(GetProcessStatus());
  return {};
}

// A component may have made itself new credentials at each start.
void Daemon::observeMainComponentState(const std::string& state) {
  const std::string previous = std::exchange(last_observed_main_state_, state);
  if (state != "running" || previous == "running") return;
  const auto registered = db_->GetRegistration().value_or(std::nullopt);
  if (!registered || registered->launcher_id.empty()) return;
  launcherlog::Info(
      "[Bind] Main component observed {} -> running; binding launcher to pick up fresh credentials",
      previous);
  remote_access_->bindAfterRegistration();
}

Result<void> Daemon::Close() {
  if (std::exchange(closed_, true)) return {};
  launcherlog::Info("Closing daemon...");
  Cancel();
  installer_->Stop();
  remote_access_->Close();
  ipc_.Stop();
  supervision_.Close();
  if (metrics_) metrics_->Close();
  logs_.Close();
  return db_->Close();
}

Stage Daemon::CurrentStage(const Context& ctx) {
  if (IsAppliance() && !vozida_.isOSSetupComplete(ctx)) return Stage::kOSSetup;
  return GetMode() == Mode::kOperating ? Stage::kOperation : Stage::kTovakWizard;
}

Result<void> Daemon::EnterOperatingMode(const Context&,
                                        const std::function<void(std::string_view)>& progress) {
  return supervision_.EnterOperatingMode(progress);
}

Result<void> Daemon::SetState(state::State state) {
  std::lock_guard lock(set_state_mutex_);
  launcherlog::Info("State transition: {} → {}", GetState(), state);
  TRY(db_->SetState(state), "failed to persist state");
  state_ = state;
  launcherlog::Info("Now in {} mode", String(GetMode()));
  return {};
}

std::string Daemon::GetBaseDomain() { return daemon::GetBaseDomain(*db_); }

std::string Daemon::GetProcessStatus() {
  const supervisor::Supervisor* supervisor = GetSupervisor();
  if (!supervisor) return "stopped";
  return fmt::format("{}", supervisor->GetComponentState(supervisor->GetMainComponentName()));
}

Result<void> Daemon::WaitForProcessStartup(const Context&) {
  if (GetProcessStatus() == "failed") return Fail("main component failed to start");
  return {};
}

std::string Daemon::PackageServiceAuthorization() {
  const std::string token = PackageServiceToken(*db_);
  return token.empty() ? "" : "Bearer " + token;
}

}  // namespace tovak::daemon
