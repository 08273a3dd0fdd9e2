// Keeps the appliance reachable without an inbound port: tells the edge which names the router
// serves, keeps a few connections parked there, and publishes each that the edge bridges to a user.

#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/net/tls.h"
#include "core/pkg/cmd/router/kvcp/manager.h"
#include "core/pkg/cmd/router/router.h"

namespace tovak::upstream {

struct Config {
  std::string addr;  // "host:port". A host that is an IP address is dialled without a look-up.
  std::string sni;
  std::shared_ptr<router::Router> router;
  net::TlsOptions tls_config;
  std::shared_ptr<kvcp::Manager> kvcp_manager;
  Duration timeout = 60s;    // For a subscriber to take a bridged connection.
  uint32_t concurrency = 4;  // How many connections are kept parked.
  std::function<void()> on_cert_rejected;
};

// Dials until `ctx` is done, and returns when the connections still parked have ended as well:
// by themselves, within 90 s, or with `lifetime`.
void Run(const Context& ctx, const Context& lifetime, const Config& config,
         Clock& clock = SystemClock());

}  // namespace tovak::upstream
