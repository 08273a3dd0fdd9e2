#include "base/net/address.h"

#include <arpa/inet.h>

#include <algorithm>

#include "base/text/text.h"

namespace tovak::net {
namespace {

constexpr std::array<uint8_t, 12> kV4Prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

std::optional<Ip> Ip::Parse(std::string_view text) {
  if (text.contains('\0')) return std::nullopt;
  const bool v6 = text.contains(':');
  std::array<uint8_t, 16> bytes;
  if (inet_pton(v6 ? AF_INET6 : AF_INET, std::string(text).c_str(), bytes.data()) != 1) {
    return std::nullopt;
  }
  return FromBytes(std::span(bytes).first(v6 ? 16 : 4));
}

std::optional<Ip> Ip::FromBytes(std::span<const uint8_t> bytes) {
  if (bytes.size() != 4 && bytes.size() != 16) return std::nullopt;
  Ip ip;
  std::ranges::copy(kV4Prefix, ip.bytes_.begin());
  std::ranges::copy_backward(bytes, ip.bytes_.end());
  return ip;
}

bool Ip::IsV4() const { return std::equal(kV4Prefix.begin(), kV4Prefix.end(), bytes_.begin()); }

bool Ip::IsLoopback() const { return IsV4() ? bytes()[0] == 127 : *this == Parse("::1"); }

bool Ip::IsLinkLocal() const {
  const auto b = bytes();
  return IsV4() ? b[0] == 169 && b[1] == 254 : b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
}

bool Ip::IsUnspecified() const {
  return std::ranges::all_of(bytes(), [](uint8_t byte) { return byte == 0; });
}

std::span<const uint8_t> Ip::bytes() const { return std::span(bytes_).last(IsV4() ? 4 : 16); }

std::string Ip::ToString() const {
  char text[INET6_ADDRSTRLEN];
  return inet_ntop(IsV4() ? AF_INET : AF_INET6, bytes().data(), text, sizeof text);
}

Result<Cidr> Cidr::Parse(std::string_view text) {
  const auto [address, length] = text::Cut(text, "/").value_or(text::Halves());
  const auto ip = Ip::Parse(address);
  const auto prefix = text::ToInt<uint8_t>(length);
  if (!ip || !prefix || *prefix > ip->bytes().size() * 8) {
    return Fail("invalid CIDR address: {}", text);
  }
  return Cidr{*ip, *prefix};
}

bool Cidr::Contains(const Ip& other) const {
  if (ip.IsV4() != other.IsV4()) return false;
  for (int bit = 0; bit < prefix; ++bit) {
    if ((ip.bytes()[bit / 8] ^ other.bytes()[bit / 8]) & (0x80 >> bit % 8)) return false;
  }
  return true;
}

Result<HostPort> SplitHostPort(std::string_view address) {
  auto refuse = [&](std::string_view why) { return Fail("address {}: {}", address, why); };
  const auto halves = text::CutLast(address, ":");
  if (!halves) return refuse("missing port in address");
  auto [host, port] = *halves;
  if (host.starts_with('[')) {
    if (!address.contains(']')) return refuse("missing ']' in address");
    if (!host.ends_with(']')) return refuse("missing port in address");
    host = host.substr(1, host.size() - 2);
  } else if (host.contains(':')) {
    return refuse("too many colons in address");
  }
  if (host.find_first_of("[]") != host.npos || port.find_first_of("[]") != port.npos) {
    return refuse("unexpected bracket in address");
  }
  return HostPort{std::string(host), std::string(port)};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  return host.contains(':') ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

std::string JoinHostPort(std::string_view host, int port) {
  return JoinHostPort(host, std::to_string(port));
}

namespace {

// The address that a "host:port", a bare address or a network names.
std::optional<Ip> hostOf(std::string_view address) {
  if (const auto split = SplitHostPort(address)) return Ip::Parse(split->host);
  if (const auto network = Cidr::Parse(address)) return network->ip;
  return Ip::Parse(address);
}

// "2001:db8::/48" for an IPv6 address and 6 bytes.
std::string networkOf(const Ip& ip, size_t bytes) {
  std::array<uint8_t, 16> network{};
  std::ranges::copy(ip.bytes().first(bytes), network.begin());
  return fmt::format("{}/{}", Ip::FromBytes(network)->ToString(), bytes * 8);
}

}  // namespace

std::string PeerOf(std::string_view address) {
  const std::optional<Ip> ip = hostOf(address);
  if (!ip) return std::string(address);
  return ip->IsV4() ? ip->ToString() : networkOf(*ip, 8);
}

std::string SiteOf(std::string_view address) {
  const std::optional<Ip> ip = hostOf(address);
  if (!ip) return std::string(address);
  return ip->IsV4() ? ip->ToString() : networkOf(*ip, 6);
}

}  // namespace tovak::net
