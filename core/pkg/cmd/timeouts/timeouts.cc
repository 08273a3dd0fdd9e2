#include "core/pkg/cmd/timeouts/timeouts.h"

#include "base/os/env.h"
#include "base/text/text.h"

namespace tovak::timeouts {
namespace {

Duration duration(const std::string& variable, Duration fallback) {
  auto value = os::LookupEnv(variable);
  return value ? ParseDuration(*value).value_or(0s) : fallback;
}

int32_t count(const std::string& variable, int32_t fallback) {
  auto value = os::LookupEnv(variable);
  return value ? text::ToInt<int32_t>(*value).value_or(0) : fallback;
}

}  // namespace

Settings Settings::FromEnvironment() {
  return {
      .tcp = {.read_timeout = duration("TCP_READ_TIMEOUT", 5s),
              .dial_timeout = duration("TCP_DIAL_TIMEOUT", 15s),
              .keep_alive = duration("TCP_KEEP_ALIVE_PERIOD", 30s),
              .accept_timeout = duration("TCP_ACCEPT_TIMEOUT", 5s)},
      .ssh = {.handshake_timeout = duration("SSH_HANDSHAKE_TIMEOUT", 15s)},
      .udp = {.read_timeout = duration("UDP_READ_TIMEOUT", 2min)},
      .tls = {.client_hello_timeout = duration("TLS_CLIENT_HELLO_TIMEOUT", 15s),
              .handshake_timeout = duration("TLS_HANDSHAKE_TIMEOUT", 60s)},
      .http = {.read_header_timeout = duration("HTTP_READ_HEADER_TIMEOUT", 1min),
               .idle_timeout = duration("HTTP_IDLE_TIMEOUT", 3min),
               .expect_continue_timeout = duration("HTTP_EXPECT_CONTINUE_TIMEOUT", 1s),
               .client_request_timeout = duration("HTTP_CLIENT_REQUEST_TIMEOUT", 90s),
               .max_idle_conns = count("HTTP_MAX_IDLE_CONNS", 0),
               .max_idle_conns_per_host = count("HTTP_MAX_IDLE_CONNS_PER_HOST", 200)},
      .proxy = {.read_timeout = duration("PROXY_READ_TIMEOUT", 15s)},
      .dns = {.timeout = duration("DNS_TIMEOUT", 5s)},
      .psql = {.handshake_timeout = duration("PSQL_HANDSHAKE_TIMEOUT", 15s)},
      .icmp = {.timeout = duration("ICMP_TIMEOUT", 2s)},
      .mysql = {.handshake_timeout = duration("MYSQL_HANDSHAKE_TIMEOUT", 15s)},
  };
}

const Settings& Get() {
  static const Settings settings = Settings::FromEnvironment();
  return settings;
}

}  // namespace tovak::timeouts
