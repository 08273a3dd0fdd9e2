// The HTTP client for korvend's calls to the cloud. It reads the connectivity record for every
// request and every new connection, so a saved change applies to clients that already exist.
// Do not make a request from inside a transaction on the store.

#pragma once

#include <map>
#include <optional>
#include <string>

#include "backend/pkg/db/db.h"
#include "base/http/client.h"

namespace tovak::setup {

// From "host:port", or "*.suffix:port", to the address to dial instead.
using AddressOverrides = std::map<std::string, std::string>;

struct ProxyDecision {
  std::optional<net::Url> proxy;  // With none, the process environment decides.
  AddressOverrides overrides;
};

Result<ProxyDecision> outboundProxyConfig(db::Database& db);
// An exact key comes first. A wildcard does not match its bare suffix.
std::optional<std::string> lookupOutboundAddr(const AddressOverrides& overrides,
                                              const std::string& address);

// The store must outlive both. The options are for callers with settings of their own.
http::Client OutboundHTTPClient(db::Database& db, Duration timeout);
http::ClientOptions NewOutboundTransport(db::Database& db);

}  // namespace tovak::setup
