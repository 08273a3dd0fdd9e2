// The remote-access tunnel: a connector that parks connections at the cloud edge, and a local
// server that answers those the edge bridges to a user. They meet in a router.

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/pkg/db/records.h"
#include "base/crypto/x509.h"
#include "base/sync/task_group.h"

namespace tovak::kvcp {
class Manager;
}
namespace tovak::router {
class Router;
}

namespace tovak::tunnel {

struct Config {
  std::string launcher_id;
  std::string tenant_domain;
  std::string upstream;  // The edge, as "host:port".
  std::string upstream_sni;
  std::string local_http_addr;
  std::string cert_pem;  // The registration certificate, then its issuers.
  std::string key_pem;
  bool appliance_mode = false;
  // Called on a thread of its own when the edge keeps rejecting the certificate. May be empty, and
  // may stop and drop the Manager.
  std::function<void()> on_cert_rejected;
};

// Started once and stopped once, by one thread at a time. Its tasks do not refer to it, so it can
// be dropped at any moment, under any lock; that stops it.
class Manager {
 public:
  static Result<std::unique_ptr<Manager>> New(Config config);
  static Result<std::unique_ptr<Manager>> NewFromDB(const db::RegistrationData& registration,
                                                    std::string upstream, std::string upstream_sni,
                                                    std::string local_http_addr,
                                                    bool appliance_mode,
                                                    std::function<void()> on_cert_rejected);
  ~Manager();

  // The name under which the edge knows this appliance.
  std::string SNI() const;

  // Runs the tunnel in `tasks` until `ctx` is done or Stop is called. Returns once the local server
  // is ready, without waiting for the edge.
  Result<void> Start(const Context& ctx, TaskGroup& tasks);

  // Does not wait. Connections that users already have go on, since the request that stops the
  // tunnel may have come through one; cancelling the group given to Start ends those too.
  void Stop();

 private:
  explicit Manager(Config config);

  Config config_;
  std::vector<crypto::Certificate> issuers_;  // Of the registration certificate.
  std::shared_ptr<router::Router> rtr_;
  std::shared_ptr<kvcp::Manager> kvcp_mgr_;
  std::optional<CancelContext> cancel_;
};

}  // namespace tovak::tunnel
