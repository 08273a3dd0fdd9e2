/*
 * Brings a link up, waits for its address and checks the way out step by step: link, gateway, name
 * lookup, proxy, services. Commands and the files under /etc and /proc go through the executor,
 * while the carrier, the interface lookup and the network requests use the base library directly.
 * The waiting functions look first and sleep afterwards, under a deadline derived from the
 * caller's context. A failed check is not an error to the caller but an object with "ok" set to
 * false. The checks share no state and can be called in any order.
 */
#include "vozida/internal/services/network/network.h"

#include <arpa/inet.h>
#include <net/if_arp.h>
#include <sys/socket.h>

#include "base/http/client.h"
#include "base/net/interface.h"
#include "base/net/socket.h"
#include "base/os/file.h"
#include "core/pkg/buildsettings/settings.h"
#include "vozida/internal/log/log.h"

namespace tovak::vozida::network {
namespace {

// The trimmed output of a shell line; empty when it fails.
std::string ask(const Context& ctx, executor::Executor& exec, const std::string& line) {
  // A failed command and one that prints nothing look the same to the caller.
  return exec.Run(ctx, {"sh", "-c", line}, "sh").value_or("");
}

std::vector<std::string> nameServers(std::string_view resolv_conf) {
  std::vector<std::string> servers;
  for (std::string_view line : text::Lines(resolv_conf)) {
    const auto fields = text::Fields(line);
    // A line commented out has a first word other than "nameserver" and drops out. Order and
    // duplicates are kept.
    if (fields.size() >= 2 && fields[0] == "nameserver") servers.emplace_back(fields[1]);
  }
  return servers;
}

// Makes the kernel resolve the hardware address, with one byte for the discard port.
void provokeARP(const std::string& address) {
  sockaddr_in to{.sin_family = AF_INET, .sin_port = htons(9)};
  // Takes only a dotted IPv4 address. For other text nothing is sent, and CheckGatewayARP goes on
  // to look in the table regardless.
  if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return;
  const os::Fd udp(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // The result is ignored, since the ARP table that the caller reads decides.
  sendto(udp.get(), "", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// The hardware address of a complete entry of /proc/net/arp; empty when there is none.
std::string arpEntryMAC(std::string_view table, std::string_view device, std::string_view address) {
  for (std::string_view line : text::Lines(table)) {
    const auto fields = text::Fields(line);
    // The columns are address, hardware type, flags, hardware address, mask and device. The
    // heading drops out because its first word is "IP".
    if (fields.size() < 6 || fields[0] != address || fields[5] != device) continue;
    const auto flags = text::ToInt<uint32_t>(text::TrimPrefix(fields[2], "0x"), 16);
    // An entry still being resolved has flags 0x0 and no usable hardware address; 0x2 is ATF_COM,
    // a complete one. Flags that do not parse count as 0.
    if (flags.value_or(0) & ATF_COM) return std::string(fields[3]);
  }
  return "";
}

template <typename T>
json::Value finding(const Result<T>& result, json::Value entry) {
  entry["ok"] = result.has_value();
  if (!result) entry["error"] = result.error().message();
  return entry;
}

}  // namespace

os::Output RaiseLink(const Context& ctx, executor::Executor& exec, const std::string& name) {
  return exec.RunCommand(ctx.WithTimeout(5s), {"ip", "link", "set", name, "up"});
}

std::string CarrierPath(std::string_view name) {
  return os::Join("/sys/class/net", name, "carrier");
}

// The kernel refuses to read this file while the link is down, so call RaiseLink first. The trim
// removes the newline at the end.
Result<std::string> ReadCarrier(std::string_view name) {
  const std::string content = TRY(os::ReadFile(CarrierPath(name)));
  return std::string(text::TrimSpace(content));
}

// The name is pasted into shell lines, which is why it must have been checked before. The address
// keeps its prefix length, as in /24. A missing default route leaves the gateway empty and is no
// failure, and the name servers are those of the whole machine.
Result<Lease> WaitForDhcpLease(const Context& ctx, executor::Executor& exec,
                               const std::string& name, Duration timeout) {
  const Context patience = ctx.WithTimeout(timeout);
  do {
    const std::string ip =
        ask(patience, exec,
            fmt::format("ip -4 addr show dev {} | awk '/inet /{{print $2; exit}}'", name));
    // In a do-while loop, continue jumps to the condition, so this still sleeps a second and ends
    // when the time is up.
    if (ip.empty()) continue;
    return Lease{
        .ip = ip,
        .gateway = ask(
            ctx, exec,
            fmt::format("ip route show default dev {} | awk '/default/{{print $3; exit}}'", name)),
        .dns = nameServers(exec.ReadFile("/etc/resolv.conf").value_or(""))};
  } while (patience.Sleep(1s));
  return Fail("timed out waiting for DHCP lease on {}", name);
}

json::Value CheckLink(const std::string& name) {
  const auto interface = net::InterfaceByName(name);
  if (!interface) {
    const std::string error = fmt::format("interface {}: {}", name, interface.error());
    Log("[server] connectivity check: link failed: {}", error);
    return {{"ok", false}, {"error", error}};
  }
  if (!interface->up) Log("[server] connectivity check: link down: interface={}", name);
  // A link that is down has no "error", only its name; a failed lookup has "error" and no
  // "interface".
  return {{"ok", interface->up}, {"interface", name}};
}

json::Value CheckGatewayARP(const Context& ctx, executor::Executor& exec, const std::string& name,
                            const std::string& gateway) {
  // Must come before the loop: without traffic the kernel has no reason to resolve the gateway.
  // One datagram is enough, as the kernel repeats its ARP requests itself.
  provokeARP(gateway);
  const Context patience = ctx.WithTimeout(3s);
  do {
    const std::string mac = arpEntryMAC(exec.ReadFile("/proc/net/arp").value_or(""), name, gateway);
    if (!mac.empty()) return {{"ok", true}, {"address", gateway}, {"mac", mac}};
  } while (patience.Sleep(200ms));
  Log("[server] connectivity check: gateway {} did not answer ARP on {}", gateway, name);
  return {{"ok", false},
          {"address", gateway},
          {"error", fmt::format("Gateway {} did not answer ARP on {}", gateway, name)}};
}

json::Value CheckDNS(const Context& ctx, const config::DNSConfig& dns) {
  // The lookup is not given dns.servers; they are only reported beside its result.
  const auto addresses = net::LookupHost(ctx, buildsettings::kDnsProbeHost);
  if (!addresses) {
    Log("[server] connectivity check: DNS resolution failed: {} (servers: [{}])", addresses.error(),
        text::Join(dns.servers, " "));
  }
  const json::Value servers = dns.servers.empty() ? json::Value() : json::ToValue(dns.servers);
  return finding(addresses, {{"host", buildsettings::kDnsProbeHost}, {"servers", servers}});
}

json::Value CheckProxy(const Context& ctx, const config::ProxyConfig& proxy) {
  // Having no proxy is a valid setup and counts as a pass.
  if (!proxy.enabled || proxy.http.empty())
    return {{"ok", true}, {"message", "proxy not configured"}};
  // Fetches the proxy's own URL, not a page through it, and does not look at the status of the
  // response.
  const auto response = http::Client({.timeout = 5s}).Get(ctx, proxy.http);
  if (!response) Log("[server] connectivity check: proxy unreachable: {}", response.error());
  return finding(response, {{"url", proxy.http}});
}

json::Value CheckTovakServices(const Context& ctx, const config::ProxyConfig& proxy) {
  http::ClientOptions options{.timeout = 8s};
  // A proxy URL that does not parse is left out, and the request goes ahead without it.
  if (proxy.enabled && net::Url::Parse(proxy.http)) options.proxy = http::FixedProxy(proxy.http);
  const auto response = http::Client(options).Get(ctx, buildsettings::kServicesProbeUrl);
  json::Value entry = finding(response, {{"url", buildsettings::kServicesProbeUrl}});
  // "ok" tells only that a response came; the status is added so that the reader can judge it.
  if (response) entry["status"] = response->status;
  return entry;
}

}  // namespace tovak::vozida::network
