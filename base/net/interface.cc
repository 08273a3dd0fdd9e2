#include "base/net/interface.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <algorithm>
#include <bit>

namespace tovak::net {
namespace {

std::string hardwareAddress(const sockaddr* address) {
  const auto* link = reinterpret_cast<const sockaddr_ll*>(address);
  const std::span bytes(link->sll_addr, std::min<size_t>(link->sll_halen, sizeof link->sll_addr));
  if (std::ranges::all_of(bytes, std::logical_not())) return "";
  return fmt::format("{:02x}", fmt::join(bytes, ":"));
}

std::span<const uint8_t> ipBytes(const sockaddr* address, int family) {
  if (family == AF_INET6) return reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr;
  const in_addr& ip = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
  return {reinterpret_cast<const uint8_t*>(&ip), sizeof ip};
}

Cidr network(const ifaddrs& entry, int family) {
  Cidr cidr{*Ip::FromBytes(ipBytes(entry.ifa_addr, family))};
  for (uint8_t byte : ipBytes(entry.ifa_netmask, family)) cidr.prefix += std::popcount(byte);
  return cidr;
}

}  // namespace

Result<std::vector<Interface>> Interfaces() {
  ifaddrs* first = nullptr;
  if (getifaddrs(&first) != 0) return FailErrno("getifaddrs");
  Defer release([&] { freeifaddrs(first); });

  std::vector<Interface> interfaces;
  for (const ifaddrs* entry = first; entry; entry = entry->ifa_next) {
    // An address labelled "eth0:1" is one of eth0.
    const std::string name(entry->ifa_name, strcspn(entry->ifa_name, ":"));
    auto found = std::ranges::find(interfaces, name, &Interface::name);
    if (found == interfaces.end()) {
      found = interfaces.insert(found, {.name = name,
                                        .up = (entry->ifa_flags & IFF_UP) != 0,
                                        .loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0});
    }
    const int family = entry->ifa_addr ? entry->ifa_addr->sa_family : AF_UNSPEC;
    if (family == AF_PACKET) found->mac = hardwareAddress(entry->ifa_addr);
    if ((family == AF_INET || family == AF_INET6) && entry->ifa_netmask) {
      found->addresses.push_back(network(*entry, family));
    }
  }
  return interfaces;
}

Result<Interface> InterfaceByName(std::string_view name) {
  for (Interface& interface : TRY(Interfaces())) {
    if (interface.name == name) return std::move(interface);
  }
  return Fail("no such network interface");
}

}  // namespace tovak::net
