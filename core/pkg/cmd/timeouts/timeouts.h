// Network time-outs that the environment can override.

#pragma once

#include <cstdint>

#include "base/time/time.h"

namespace tovak::timeouts {

struct Settings {
  // clang-format off
  struct { Duration read_timeout, dial_timeout, keep_alive, accept_timeout; } tcp;
  struct { Duration handshake_timeout; } ssh;
  struct { Duration read_timeout; } udp;
  struct { Duration client_hello_timeout, handshake_timeout; } tls;
  struct {
    Duration read_header_timeout, idle_timeout, expect_continue_timeout, client_request_timeout;
    int32_t max_idle_conns, max_idle_conns_per_host;
  } http;
  struct { Duration read_timeout; } proxy;
  struct { Duration timeout; } dns;
  struct { Duration handshake_timeout; } psql;
  struct { Duration timeout; } icmp;
  struct { Duration handshake_timeout; } mysql;
  // clang-format on

  // A variable that is set but empty or malformed gives zero, not the default.
  static Settings FromEnvironment();
};

// The settings as they were on the first call.
const Settings& Get();

}  // namespace tovak::timeouts
