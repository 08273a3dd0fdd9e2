// Asking the cloud which of its edge addresses this appliance should dial. Like all of the tunnel,
// it never goes through a proxy.

#pragma once

#include <string>

#include "backend/pkg/affinity/failures.h"
#include "base/net/tls.h"

namespace tovak::affinity {

// The affinity service that goes with a host: "tcp.example.com" gives "affinity.example.com".
std::string Addr(std::string_view name);

// One look-up at `address`, where the TLS name selects the service. The answer is "host:port".
Result<std::string> Establish(const Context& ctx, const std::string& address,
                              const std::string& sni, net::TlsOptions tls);

// For one thread at a time.
class Affiner {
 public:
  Affiner(std::string address, std::string sni, net::TlsOptions tls, Clock& clock)
      : address_(std::move(address)),
        address_sni_(std::move(sni)),
        tls_config_(std::move(tls)),
        clock_(clock) {}

  // Keeps trying, so it fails only when the context is done.
  Result<std::string> GetAddress(const Context& ctx);

 private:
  const std::string address_;
  const std::string address_sni_;
  const net::TlsOptions tls_config_;
  Clock& clock_;
  util::BackoffErr backoff_{kRetryBackoff};
  LogThrottle throttle_{clock_};
};

}  // namespace tovak::affinity
