// Questions to the kernel and to the network beyond it. An interface's name must have passed
// config::IsInterfaceName before it comes here.

#pragma once

#include <string>
#include <vector>

#include "vozida/internal/config/config.h"
#include "vozida/internal/executor/executor.h"

namespace tovak::vozida::network {

// `ip link set <name> up`. The kernel tells the carrier only of a link that is up.
os::Output RaiseLink(const Context& ctx, executor::Executor& exec, const std::string& name);
std::string CarrierPath(std::string_view name);
// "1" when a cable is plugged in.
Result<std::string> ReadCarrier(std::string_view name);

struct Lease {
  std::string ip, gateway;
  std::vector<std::string> dns;

  static constexpr auto kFields =
      json::Fields(json::Field("dns", &Lease::dns), json::Field("gateway", &Lease::gateway),
                   json::Field("ip", &Lease::ip));
};

// Any IPv4 address on the interface counts as the lease.
Result<Lease> WaitForDhcpLease(const Context& ctx, executor::Executor& exec,
                               const std::string& name, Duration timeout);

// The checks of the way out. Each gives an object with "ok" and what it found.
json::Value CheckLink(const std::string& name);
json::Value CheckGatewayARP(const Context& ctx, executor::Executor& exec, const std::string& name,
                            const std::string& gateway);
json::Value CheckDNS(const Context& ctx, const config::DNSConfig& dns);
json::Value CheckProxy(const Context& ctx, const config::ProxyConfig& proxy);
json::Value CheckTovakServices(const Context& ctx, const config::ProxyConfig& proxy);

}  // namespace tovak::vozida::network
