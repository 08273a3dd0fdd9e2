// The owner of korvend's services. It builds them, runs the operating loop and takes them down; the
// work is theirs:
//
//   logs.h, metrics.h    what is recorded        supervision.h    the components and their upgrades
//   remote_access.h      tenant, tunnel, SSH     ipc_server.h     the main component's API
//   vozida.h             the OS agent            api/             the operators' API

#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backend/cmd/korvend/daemon/frontend.h"
#include "backend/cmd/korvend/daemon/ipc_server.h"
#include "backend/cmd/korvend/daemon/logs.h"
#include "backend/cmd/korvend/daemon/metrics.h"
#include "backend/cmd/korvend/daemon/remote_access.h"
#include "backend/cmd/korvend/daemon/restart.h"
#include "backend/cmd/korvend/daemon/supervision.h"
#include "backend/cmd/korvend/daemon/vozida.h"
#include "backend/pkg/clocksync/engine.h"
#include "backend/pkg/setup/service.h"

namespace tovak::daemon {

enum class Mode { kSetup, kOperating };

constexpr std::string_view String(Mode mode) {
  return mode == Mode::kOperating ? "operating" : "setup";
}

enum class DeploymentMode { kContainer, kAppliance };

constexpr std::string_view String(DeploymentMode mode) {
  return mode == DeploymentMode::kAppliance ? "appliance" : "container";
}

// Which screens the consoles show.
enum class Stage { kOSSetup, kTovakWizard, kOperation };

constexpr auto JsonNames(Stage) {
  return json::Names<Stage>({{Stage::kOSSetup, "os_setup"},
                             {Stage::kTovakWizard, "tovak_wizard"},
                             {Stage::kOperation, "operation"}});
}

struct Options {
  std::string config_path;  // Only logged.
  std::string db_path;
  std::string ipc_socket_path;
  std::string vozida_socket_path;  // May be empty.
  DeploymentMode deployment_mode = DeploymentMode::kContainer;
  std::optional<FrontendFS> frontend;
};

// Safe for any thread. To end it: Cancel, wait for Run and StartServer to return, Close.
class Daemon final : public setup::DaemonInterface {
 public:
  // Fails only for want of the store. Any other service that cannot be had is done without.
  static Result<std::unique_ptr<Daemon>> New(Options options, Clock& clock = SystemClock());
  ~Daemon() override;

  // Both block until Cancel, the second also until the listener fails.
  void Run();
  Result<void> StartServer(const std::string& address);

  void Cancel() { ctx_.Cancel(); }
  // Joins every task and ends every component before it closes what they use.
  Result<void> Close();

  // Done from Cancel on.
  const Context& ctx() const { return ctx_; }
  Clock& clock() const { return clock_; }
  Time start_time() const { return start_time_; }
  // Made afresh at each start, so that a client can tell this process from the one before it.
  const std::string& instance() const { return instance_; }
  const std::optional<FrontendFS>& frontend() const { return options_.frontend; }

  db::Database& db() { return *db_; }
  RestartSignals& restart() { return restart_; }
  Logs& logs() { return logs_; }
  Metrics* metrics() { return metrics_.get(); }  // May be null.
  Vozida& vozida() { return vozida_; }
  clocksync::Engine& clock_sync() { return *clock_sync_; }
  setup::Service& installer() { return *installer_; }
  RemoteAccess& remote_access() { return *remote_access_; }
  Supervision& supervision() { return supervision_; }
  IPCServer& ipc() { return ipc_; }
  // Held while the main component's settings are saved or applied. Without it, a save in the middle
  // of a restart-all would lose its pending mark and never reach the component.
  std::mutex& settings_mutex() { return settings_mutex_; }
  // Null until the appliance operates.
  supervisor::Supervisor* GetSupervisor() const { return supervision_.GetSupervisor(); }

  Mode GetMode() const { return state::IsOperating(state_) ? Mode::kOperating : Mode::kSetup; }
  DeploymentMode GetDeploymentMode() const { return options_.deployment_mode; }
  // May ask vozida.
  Stage CurrentStage(const Context& ctx);

  // What these start lives as long as the daemon, whatever context they are given.
  Result<void> EnterOperatingMode(const Context&,
                                  const std::function<void(std::string_view)>& progress) override;
  Result<void> StartProcess(const Context& ctx) override {
    return EnterOperatingMode(ctx, nullptr);
  }
  void StartTunnelIfRegistered(const Context&, const std::string& http_address) override {
    remote_access_->StartTunnelIfRegistered(http_address);
  }

  void StopTunnel() override { remote_access_->StopTunnel(); }
  void SyncSshdAuthorizedKey() override { remote_access_->SyncSshdAuthorizedKey(); }
  bool IsAppliance() override { return GetDeploymentMode() == DeploymentMode::kAppliance; }
  state::State GetState() override { return state_; }
  Result<void> SetState(state::State state) override;
  Result<std::string> GetScope() override { return db_->GetScope(); }
  Result<void> SetScope(const std::string& scope) override { return db_->SetScope(scope); }
  std::string GetBaseDomain() override;
  Result<void> SetBaseDomain(const std::string& domain) override {
    return db_->SetBaseDomain(domain);
  }
  std::string GetProcessStatus() override;
  // Looks once, and does not wait.
  Result<void> WaitForProcessStartup(const Context&) override;
  std::string PackageServiceAuthorization() override;

 private:
  Daemon(Options options, std::unique_ptr<db::Database> db, state::State state, Clock& clock);
  void startServices();
  void openMetrics();
  Result<void> ensureOperating();
  void observeMainComponentState(const std::string& state);

  const Options options_;
  Clock& clock_;
  const Time start_time_;
  const std::string instance_;
  const CancelContext ctx_;
  const std::unique_ptr<db::Database> db_;

  std::mutex settings_mutex_;
  std::mutex set_state_mutex_;  // Keeps the stored state and this one alike.
  std::atomic<state::State> state_;
  std::string last_observed_main_state_;  // The loop's own.
  bool closed_ = false;

  RestartSignals restart_;
  Logs logs_;
  std::unique_ptr<Metrics> metrics_;
  Vozida vozida_;
  std::optional<setup::Service> installer_;
  std::optional<RemoteAccess> remote_access_;
  std::unique_ptr<clocksync::Engine> clock_sync_;
  Supervision supervision_;
  IPCServer ipc_;
};

}  // namespace tovak::daemon
