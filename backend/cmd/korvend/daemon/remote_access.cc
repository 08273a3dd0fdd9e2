#include "backend/cmd/korvend/daemon/remote_access.h"

#include "backend/cmd/korvend/daemon/bind.h"
#include "backend/cmd/korvend/daemon/installation.h"
#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/outbound/connectivity.h"
#include "base/os/path.h"

namespace tovak::daemon {
namespace {

constexpr Duration kRegistrationInterval = 60s;
constexpr Duration kBindTimeout = 30s;
constexpr Duration kRecoveryTimeout = 120s;
constexpr Duration kFirstRecoveryBackoff = 60s;
constexpr Duration kMaxRecoveryBackoff = 1h;

}  // namespace

RemoteAccess::RemoteAccess(const Context& ctx, setup::Service& installer, const Vozida* vozida)
    : ctx_(ctx),
      installer_(installer),
      db_(installer.db()),
      clock_(installer.clock()),
      vozida_(vozida) {}

void RemoteAccess::Start() {
  if (vozida_) {
    tasks_.Go([this](const Context&) { SyncSshdAuthorizedKey(); });
  } else {
    EnsureSshdRunning();
  }
  StartTunnelIfRegistered(":8080");
}

void RemoteAccess::Close() {
  StopTunnel();
  tasks_.Stop();
  sshd_.reset();
}

std::optional<db::RegistrationData> RemoteAccess::registration() const {
  auto stored = db_.GetRegistration().value_or(std::nullopt);
  return stored && !stored->launcher_id.empty() ? stored : std::nullopt;
}

void RemoteAccess::ensureTenantRegistration() {
  if (last_registration_check_ && clock_.Since(*last_registration_check_) < kRegistrationInterval) {
    return;
  }
  last_registration_check_ = clock_.Monotonic();
  if (registration()) return;

  const auto registered = installer_.TryAutoRegister(ctx_);
  if (!registered) {
    launcherlog::Warn("[Daemon] Tenant auto-registration attempt failed: {}", registered.error());
  } else if (*registered) {
    bindAfterRegistration();
    SyncSshdAuthorizedKey();
  }
}

void RemoteAccess::bindAfterRegistration() {
  tasks_.Go(ctx_, [this](const Context& ctx) { bind(ctx); });
}

void RemoteAccess::bind(const Context& ctx) {
  const auto config = db_.GetInstalledConfig();
  if (!config)
    return launcherlog::Warn("[Bind] Cannot bind after registration: {}", config.error());
  if (!*config || (*config)->component.empty()) return;

  const std::string& component = (*config)->component;
  const auto schema = InstalledSchema(ctx, installer_, component);
  if (!schema)
    return launcherlog::Warn("[Bind] Cannot load schema for binding: {}", schema.error());

  const Binder binder{.db = db_,
                      .client = registration::Client(installer_.OutboundHTTPClient(kBindTimeout)),
                      .data_dir = DirsOf(installer_.root(), component).data,
                      .is_appliance = vozida_ != nullptr,
                      .clock = clock_};
  if (binder.bindLauncherToComponent(ctx, *schema)) SyncSshdAuthorizedKey();
}

// The lock is held throughout, so that there is never a second tunnel, nor one on settings that
// were replaced meanwhile. Nothing under it waits for the network.
void RemoteAccess::StartTunnelIfRegistered(const std::string& http_address) {
  auto tunnel = tunnel_.Lock();
  if (tunnel->manager || ctx_.Done()) return;
  const auto registered = registration();
  if (!registered) return;

  const auto outbound = setup::GetOutboundConnectivity(db_);
  if (!outbound) {
    return launcherlog::Error("[Tunnel] Failed to get outbound connectivity: {}", outbound.error());
  }
  if (outbound->upstream.empty() || outbound->upstream_sni.empty()) {
    return launcherlog::Warn("[Tunnel] Outbound connectivity not configured, skipping tunnel");
  }
  auto manager = tunnel::Manager::NewFromDB(*registered, outbound->upstream, outbound->upstream_sni,
                                            http_address, vozida_ != nullptr,
                                            [this] { onUpstreamCertRejection(); });
  if (!manager)
    return launcherlog::Error("[Tunnel] Failed to create tunnel manager: {}", manager.error());
  if (auto started = (*manager)->Start(ctx_, tasks_); !started) {
    return launcherlog::Error("[Tunnel] Failed to start tunnel: {}", started.error());
  }
  *tunnel = {.manager = *std::move(manager), .http_address = http_address};
  launcherlog::Info("[Tunnel] Remote access tunnel started for launcher {}",
                    registered->launcher_id);
}

void RemoteAccess::StopTunnel() { tunnel_.Lock()->manager.reset(); }

void RemoteAccess::restartTunnel(const std::string& http_address) {
  StopTunnel();
  StartTunnelIfRegistered(http_address);
}

void RemoteAccess::onCertificateRenewed() {
  launcherlog::Info("[Daemon] Registration certificate renewed; restarting tunnel to load it");
  const std::string http_address = tunnel_.Lock()->http_address;
  restartTunnel(http_address);
  bindAfterRegistration();
  SyncSshdAuthorizedKey();
}

void RemoteAccess::onUpstreamCertRejection() {
  auto recovery = cert_recovery_.Lock();
  if (recovery->running || clock_.Monotonic() < recovery->not_before) return;
  recovery->running =
      tasks_.Go(ctx_, [this](const Context& ctx) { recoverCertificate(ctx); }).has_value();
}

void RemoteAccess::recoverCertificate(const Context& ctx) {
  Defer done([this] { cert_recovery_.Lock()->running = false; });
  launcherlog::Warn(
      "[Daemon] Upstream persistently rejects our client certificate; re-registering for a fresh "
      "chain");
  const auto renewed =
      installer_.GetRegistrationService().ReRegister(ctx.WithTimeout(kRecoveryTimeout, clock_));
  if (renewed) {
    cert_recovery_.Set({.running = true});
    launcherlog::Info("[Daemon] Certificate recovered via re-registration");
    return onCertificateRenewed();
  }
  const Duration backoff =
      std::clamp(2 * cert_recovery_.Get().backoff, kFirstRecoveryBackoff, kMaxRecoveryBackoff);
  cert_recovery_.Set(
      {.running = true, .not_before = clock_.Monotonic() + backoff, .backoff = backoff});
  launcherlog::Warn("[Daemon] Certificate-recovery re-registration failed (next attempt in {}): {}",
                    backoff, renewed.error());
}

void RemoteAccess::EnsureSshdRunning() {
  const auto registered = registration();
  auto server = sshd::Server::New("", os::Join(installer_.root(), "data/sshd_host_ed25519"),
                                  registered ? registered->ovix_ssh_public_key : "");
  if (!server) return launcherlog::Warn("[sshd] Failed to initialize: {}", server.error());
  sshd_ = *std::move(server);
  tasks_.Go(ctx_, [this](const Context& ctx) {
    if (auto ran = sshd_->Run(ctx); !ran) {
      launcherlog::Error("[sshd] Listener exited with error: {}", ran.error());
    }
  });
}

void RemoteAccess::SyncSshdAuthorizedKey() {
  std::lock_guard lock(ssh_key_mutex_);
  const auto stored = db_.GetRegistration();
  if (!stored) return launcherlog::Warn("[sshd] Failed to read registration: {}", stored.error());
  const std::string key = *stored ? (*stored)->ovix_ssh_public_key : "";

  if (vozida_) return vozida_->syncApplianceSSHKey(ctx_, key);
  if (!sshd_) return;
  if (auto set = sshd_->SetAuthorizedKey(key); !set) {
    launcherlog::Warn("[sshd] Failed to update authorized key: {}", set.error());
  } else if (key.empty()) {
    launcherlog::Info("[sshd] Authorized key cleared (launcher not registered)");
  } else {
    launcherlog::Info("[sshd] Authorized key updated from registration");
  }
}

}  // namespace tovak::daemon
