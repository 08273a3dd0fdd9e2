// Where the time is asked for, which follows from how the appliance reaches the cloud.

#pragma once

#include <string>

#include "backend/pkg/db/db.h"
#include "backend/pkg/setup/outbound/connectivity.h"

namespace tovak::clocksync {

struct Source {
  std::string dial_url;
  std::string server_name;  // Asked for in the handshake, and required of the certificate.
  std::string proxy_url{};  // With its password; empty for none.
  bool top_node = false;    // There is nobody to ask.

  friend bool operator==(const Source&, const Source&) = default;
};

// An empty text overrides nothing. Both together give even a top node a source.
struct Overrides {
  std::string address;
  std::string server_name;
};

Result<Source> DeriveSource(const setup::OutboundConnectivity& outbound,
                            const std::string& base_domain, const Overrides& overrides = {});

// By the stored connectivity, LAUNCHER_CLOCK_ADDR and LAUNCHER_CLOCK_SNI, as they are now.
Result<Source> ClockSource(db::Database& db);

}  // namespace tovak::clocksync
