/*
 * Lists network interfaces, tests links and connectivity, and switches the configured interface to
 * DHCP. Requests that name no interface take it from the stored record, and only the DHCP switch
 * writes to that record. Probes put their findings into the JSON, so a dead link or gateway is
 * still a successful reply. In stub mode, fixed sample values replace the lease, the current
 * address and the link and gateway probes.
 */
#include "base/net/interface.h"
#include "vozida/internal/log/log.h"
#include "vozida/internal/server/server.h"
#include "vozida/internal/services/network/network.h"

namespace tovak::vozida::server {
namespace {

using config::Config;

// Shared by configuredInterface and the connectivity check, which reads the record itself, so that
// both refuse with the same text.
constexpr char kNoInterface[] = "interface field is missing";

struct LinkCheckRequest {
  std::string interface;
  static constexpr auto kFields =
      json::Fields(json::Field("interface", &LinkCheckRequest::interface));
};

struct ConnectivityCheckRequest {
  bool tovak_services = false;
  static constexpr auto kFields =
      json::Fields(json::Field("tovak_services", &ConnectivityCheckRequest::tovak_services));
};

// Keeps a command's output from flooding the log. 250 bytes become the first 200 and "...", so 203
// before quoting; exactly 200 stay whole.
std::string excerpt(const std::string& output) {
  constexpr size_t kLength = 200;
  return text::Quote(output.size() > kLength ? output.substr(0, kLength) + "..." : output);
}

// Reports one value under two keys: "ok" is what the other connectivity checks use as well.
json::Value linkState(const std::string& name, bool up) {
  return {{"interface", name}, {"link_up", up}, {"ok", up}};
}

std::string routableV4(const net::Interface& interface) {
  for (const auto& [ip, prefix] : interface.addresses) {
    if (ip.IsV4() && !ip.IsLoopback() && !ip.IsLinkLocal())
      return fmt::format("{}/{}", ip.ToString(), prefix);
  }
  return "";
}

}  // namespace

Reply Server::handleNetworkInterfaces(http::Request&) {
  const auto interfaces = TRY(net::Interfaces(), "list interfaces");
  json::Value list;  // Stays null when there is none.
  for (const net::Interface& each : interfaces) {
    if (!each.loopback)
      list.push_back({{"link_up", each.up}, {"mac", each.mac}, {"name", each.name}});
  }
  if (options_.dev_mode) {
    // The first count includes loopback and the second does not: a machine with lo and one card
    // logs 2 and then 1.
    Log("[server] [dev] list interfaces: found {} total", interfaces.size());
    Log("[server] [dev] list interfaces: returning {} (excluding loopback)", list.size());
  }
  return json::Value{{"interfaces", list}};
}

Reply Server::handleNetworkInterfaceLinkCheck(http::Request& request) {
  const std::string name(text::TrimSpace(TRY(Decode<LinkCheckRequest>(request)).interface));
  if (name.empty()) return Refuse(400, "interface is required");
  // Comes before the stub branch, so a bad name is refused in both modes, and before the name
  // reaches a command or a path under /sys.
  if (!config::IsInterfaceName(name)) return Refuse(400, "invalid interface name");
  if (options_.dev_mode) Log("[server] [dev] link-check: interface={}", text::Quote(name));
  if (!options_.stub_mode) return json::Sorted(checkCarrier(request.ctx, name));
  if (options_.dev_mode) Log("[server] [dev] link-check: stub mode, returning ok=true");
  return linkState(name, true);
}

json::Value Server::checkCarrier(const Context& ctx, const std::string& name) {
  // The link is raised first because Linux refuses to read the carrier of an interface that is
  // down. A failure is only logged, since the link may be up already and the carrier read below
  // decides.
  if (const os::Output ran = network::RaiseLink(ctx, exec_, name); !ran.result) {
    Log("[server] link-check: ip link set {} up failed: {} (stdout={} stderr={})", name,
        ran.result.error(), excerpt(ran.out), excerpt(ran.err));
  } else if (options_.dev_mode) {
    Log("[server] [dev] link-check: brought {} up", name);
  }
  ctx.Sleep(200ms);  // For the card to notice its cable.

  const auto carrier = network::ReadCarrier(name);
  if (!carrier) {
    Log("[server] link-check: carrier path={} read failed: {} (note: /sys/class/net is Linux-only, "
        "not available on macOS)",
        text::Quote(network::CarrierPath(name)), carrier.error());
    // An unreadable carrier is answered as a link that is down, with a reason for the user; the
    // cause itself goes to the log.
    json::Value state = linkState(name, false);
    state["error"] = "No physical link detected on " + name;
    return state;
  }
  // The comparison is exact, so ReadCarrier has to return the value without a trailing newline.
  // Anything but "1" counts as down.
  const bool up = *carrier == "1";
  if (options_.dev_mode) {
    Log("[server] [dev] link-check: interface={} carrier={} link_up={}", text::Quote(name),
        text::Quote(*carrier), up);
  }
  return linkState(name, up);
}

Reply Server::handleDhcpAcquire(http::Request& request) {
  const std::string name = TRY(configuredInterface());
  if (!config::IsInterfaceName(name)) return Refuse(400, "invalid interface name: " + name);
  // Held from storing the DHCP mode until it is applied, so that another apply cannot slip in
  // between the two.
  std::unique_lock applying(apply_mutex_);
  const auto switched = edit([&](Config& cfg) {
    // Replaces the whole network section: fields not named here, such as the old address and
    // gateway, fall back to their defaults. The MAC address is carried over.
    cfg.network = {.interface = name, .mac_address = cfg.network.mac_address, .mode = "dhcp"};
  });
  if (!switched) return RefuseUpdate(switched.error());
  TRY(applier_.Apply(lifetime_, *switched), "apply failed");
  // Released before the wait for a lease, which may take ten seconds and would hold up other
  // applies.
  applying.unlock();

  network::Lease lease{.ip = "192.168.1.50", .gateway = "192.168.1.1", .dns = {"8.8.8.8"}};
  if (!options_.stub_mode) {
    // Waits under the caller's context, unlike the apply above. If no lease comes, the record
    // stays in DHCP mode with no address filled in.
    lease = TRY(network::WaitForDhcpLease(request.ctx, exec_, name, 10s), "dhcp acquire failed");
  }
  const auto stored = edit([&](Config& cfg) {
    cfg.network.address = lease.ip;
    // A lease without a gateway leaves the field alone, whereas the DNS servers are replaced even
    // by an empty list.
    if (!lease.gateway.empty()) cfg.network.gateway = lease.gateway;
    cfg.dns.servers = lease.dns;
    snapshotInterfaceMAC(cfg);
  });
  if (!stored) return RefuseUpdate(stored.error());
  return json::ToValue(lease);
}

Reply Server::handleCurrentNetworkAddress(http::Request&) {
  const std::string name = TRY(configuredInterface());
  std::string address = "192.168.1.50/24";
  if (!options_.stub_mode)
    address = routableV4(TRY(net::InterfaceByName(name), "interface {}", name));
  return json::Value{{"address", address}, {"interface", name}};
}

Reply Server::handleConnectivityCheck(http::Request& request) {
  const std::string body = TRY(ReadBody(request));
  // An empty body counts as "{}", which leaves the optional services check off.
  const auto asked =
      TRY(OrBadRequest(json::Read<ConnectivityCheckRequest>(body.empty() ? "{}" : body)));
  // One limit shared by the checks that take the context. They run in turn, so if the gateway
  // check uses 10 of the 30 seconds, 20 remain for the others.
  const Context ctx = request.ctx.WithTimeout(30s);
  const Config cfg = store_.Get();
  // These refer into the local copy of the record, so a concurrent config write cannot change them
  // midway.
  const std::string &name = cfg.network.interface, &gateway = cfg.network.gateway;
  if (name.empty()) return Refuse(400, kNoInterface);

  json::Value checks;
  checks["link"] = options_.stub_mode ? json::Value{{"ok", true}, {"interface", name}}
                                      : network::CheckLink(name);
  if (gateway.empty()) {
    // Having no gateway configured is not counted as a failure.
    checks["gateway"] = {{"ok", true}, {"message", "Gateway config is missing"}};
  } else if (options_.stub_mode) {
    checks["gateway"] = {{"ok", true}, {"address", gateway}};
  } else {
    checks["gateway"] = network::CheckGatewayARP(ctx, exec_, name, gateway);
  }
  checks["dns"] = network::CheckDNS(ctx, cfg.dns);
  checks["proxy"] = network::CheckProxy(ctx, cfg.proxy);
  if (asked.tovak_services) checks["tovak_services"] = network::CheckTovakServices(ctx, cfg.proxy);
  return json::Sorted(std::move(checks));
}

// The name is trimmed, so one made of spaces alone is refused like an empty one.
Result<std::string> Server::configuredInterface() const {
  std::string name(text::TrimSpace(store_.Get().network.interface));
  if (name.empty()) return Refuse(400, kNoInterface);
  return name;
}

// Changes only the record it is given, so it has to run inside an edit for the address to be
// saved. When the interface is missing or has no MAC, the previously stored address stays.
void Server::snapshotInterfaceMAC(Config& cfg) const {
  const std::string& name = cfg.network.interface;
  if (options_.stub_mode || name.empty()) return;
  const auto interface = net::InterfaceByName(name);
  if (!interface)
    return Log("[server] snapshotInterfaceMAC: interface {} not found: {}", name,
               interface.error());
  if (interface->mac.empty()) return;
  cfg.network.mac_address = interface->mac;
  Log("[server] snapshotInterfaceMAC: {} -> {}", name, interface->mac);
}

}  // namespace tovak::vozida::server
