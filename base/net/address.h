// IP addresses, networks, and "host:port" texts.

#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error/error.h"

namespace tovak::net {

// An IPv4 or IPv6 address. An IPv4-mapped IPv6 address is the IPv4 address it stands for.
class Ip {
 public:
  // Dotted decimal without leading zeros, or IPv6 without brackets and zone.
  static std::optional<Ip> Parse(std::string_view text);
  // 4 or 16 bytes in network order.
  static std::optional<Ip> FromBytes(std::span<const uint8_t> bytes);

  bool IsV4() const;
  bool IsLoopback() const;
  bool IsLinkLocal() const;
  bool IsUnspecified() const;

  // 4 or 16.
  std::span<const uint8_t> bytes() const;
  std::string ToString() const;

  friend auto operator<=>(const Ip&, const Ip&) = default;

 private:
  std::array<uint8_t, 16> bytes_{};
};

// An address with the length of its network's prefix: "192.0.2.7/24".
struct Cidr {
  Ip ip;  // As written, host bits included.
  int prefix = 0;

  // Fails as "invalid CIDR address: <text>".
  static Result<Cidr> Parse(std::string_view text);

  bool Contains(const Ip& other) const;
};

struct HostPort {
  std::string host;  // Without brackets. Either half may be empty.
  std::string port;  // Not checked to be a number.

  friend bool operator==(const HostPort&, const HostPort&) = default;
};

// Takes "host:port" or "[v6]:port". Fails as "address <text>: missing port in address".
Result<HostPort> SplitHostPort(std::string_view address);
// Brackets a host that holds a colon.
std::string JoinHostPort(std::string_view host, std::string_view port);
std::string JoinHostPort(std::string_view host, int port);

// Who stands behind a "host:port" or a bare address, for sharing a server's bounds fairly: an IPv4
// address, or the /64 network of an IPv6 address ("2001:db8::/64"), since one host may use any
// address of its /64. Text that is no address is its own peer.
std::string PeerOf(std::string_view address);
// The site a peer belongs to, for sharing among sites before their peers: an IPv4 address, or the
// /48 network of an IPv6 address ("2001:db8::/48"), which one site may own whole. Takes what PeerOf
// takes, and the names it gives. Text that is no address is its own site.
std::string SiteOf(std::string_view address);

}  // namespace tovak::net
