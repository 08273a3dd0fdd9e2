#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backend/cmd/korvend/daemon/vozida.h"
#include "backend/pkg/setup/service.h"
#include "backend/pkg/sshd/server.h"
#include "backend/pkg/tunnel/manager.h"

namespace tovak::daemon {

// Where the tunnel leads, whatever address the API listens on.
inline constexpr char kTunnelTarget[] = "127.0.0.1:8080";

// All that follows from the registration with the tenant: the bind, the tunnel and SSH access.
// Failures are logged, and leave things as they were. Safe for any thread, except where noted.
class RemoteAccess {
 public:
  // `vozida` is null in a container, which has an SSH server of its own instead.
  RemoteAccess(const Context& ctx, setup::Service& installer, const Vozida* vozida);

  // Resumes what the stored registration allows.
  void Start();
  // Ends the tunnel, the SSH server and every task, for good. The context must be done.
  void Close();

  // For the operating loop alone. Tries once a minute until the appliance is registered.
  void ensureTenantRegistration();
  // In the background.
  void bindAfterRegistration();

  void StartTunnelIfRegistered(const std::string& http_address);
  void StopTunnel();
  void restartTunnel(const std::string& http_address = kTunnelTarget);

  void SyncSshdAuthorizedKey();
  void onCertificateRenewed();

 private:
  struct Tunnel {
    std::unique_ptr<tunnel::Manager> manager;
    std::string http_address = kTunnelTarget;
  };
  struct CertRecovery {
    bool running = false;
    Instant not_before;
    Duration backoff{};
  };

  std::optional<db::RegistrationData> registration() const;
  void bind(const Context& ctx);
  void EnsureSshdRunning();
  void onUpstreamCertRejection();
  void recoverCertificate(const Context& ctx);

  const Context ctx_;
  setup::Service& installer_;
  db::Database& db_;
  Clock& clock_;
  const Vozida* const vozida_;

  std::optional<Instant> last_registration_check_;
  Guarded<Tunnel> tunnel_;
  Guarded<CertRecovery> cert_recovery_;
  // Held from reading the key until it is installed, so that an older one cannot come last.
  std::mutex ssh_key_mutex_;
  std::unique_ptr<sshd::Server> sshd_;
  TaskGroup tasks_;
};

}  // namespace tovak::daemon
