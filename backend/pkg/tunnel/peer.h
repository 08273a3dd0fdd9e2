#pragma once

#include <string>
#include <vector>

#include "base/crypto/x509.h"
#include "base/net/tls.h"

namespace tovak::tunnel {

// Who may come in through the tunnel. Behind it the API asks for no login, so this is the only
// check that a remote user meets.
struct PeerPolicy {
  std::string tenant_domain;
  std::vector<crypto::Certificate> issuers;  // Of our own certificate.

  // Accepts a chain, ordinary or inter-auth, whose leaf names the tenant domain or a host under it
  // and which leads to one of `issuers` or to a root of the system.
  Result<void> Check(const net::Chain& presented) const;
};

}  // namespace tovak::tunnel
