#include <algorithm>

#include "base/text/text.h"
#include "vozida/internal/config/config.h"

namespace tovak::vozida::config {
namespace {

constexpr size_t kMaxSNMPSources = 32;
constexpr int kMappedPrefix = 96;  // The bits that stand before an IPv4 address in its IPv6 form.

struct Messages {
  template <typename... Args>
  void Add(fmt::format_string<const Args&...> format, const Args&... args) {
    list.push_back(fmt::format(format, args...));
  }
  std::vector<std::string> list;
};

bool isAlphanumericOr(std::string_view punctuation, std::string_view word) {
  return std::ranges::all_of(word, [&](char c) {
    return text::IsLetter(c) || text::IsDigit(c) || punctuation.contains(c);
  });
}

bool isHostname(std::string_view name) {
  return text::IsLetter(name.front()) && name.size() <= 63 && isAlphanumericOr("-", name);
}

// What fits between the quotes of a line in the SNMP agent's files.
bool isPassphrase(std::string_view secret) {
  return secret.size() >= 12 && secret.size() <= 64 && std::ranges::all_of(secret, [](char c) {
           return c >= '!' && c <= '~' && c != '"' && c != '#' && c != '\\';
         });
}

void checkNetwork(const NetworkConfig& network, Messages& out) {
  if (!network.interface.empty() && !IsInterfaceName(network.interface)) {
    out.Add("network.interface: must contain only alphanumerics, '_' and '-'");
  }
  if (!network.mode.empty() && network.mode != "dhcp" && network.mode != "static") {
    out.Add("network.mode: must be \"dhcp\" or \"static\"");
  }
  if (network.mode != "static") return;
  if (network.address.empty()) {
    out.Add("network.address: required for static mode");
  } else if (!net::Cidr::Parse(network.address)) {
    out.Add("network.address: must be valid CIDR (e.g. 10.0.0.5/24)");
  }
  if (!network.gateway.empty() && !net::Ip::Parse(network.gateway)) {
    out.Add("network.gateway: must be a valid IP address");
  }
}

void checkSNMPCredentials(const SNMPConfig& snmp, Messages& out) {
  if (snmp.username.size() > 32 || !isAlphanumericOr("._-", snmp.username)) {
    out.Add("snmp.username: 1-32 characters from A-Z, a-z, 0-9, '.', '_' and '-'");
  }
  if (snmp.auth_passphrase.empty() != snmp.priv_passphrase.empty()) {
    out.Add("snmp: auth_passphrase and priv_passphrase must be set together");
  }
  for (const auto& [key, secret] : {std::pair("auth_passphrase", snmp.auth_passphrase),
                                    std::pair("priv_passphrase", snmp.priv_passphrase)}) {
    if (!secret.empty() && !isPassphrase(secret)) {
      out.Add("snmp.{}: 12-64 printable ASCII characters, no spaces, '\"', '\\' or '#'", key);
    }
  }
}

void checkEnabledSNMP(const SNMPConfig& snmp, Messages& out) {
  if (snmp.username.empty()) out.Add("snmp.username: required when SNMP is enabled");
  if (snmp.allowed_sources.empty()) {
    out.Add("snmp.allowed_sources: at least one NMS address is required when SNMP is enabled");
  } else if (snmp.allowed_sources.size() > kMaxSNMPSources) {
    out.Add("snmp.allowed_sources: at most {} entries", kMaxSNMPSources);
  }
  for (size_t i = 0; i < snmp.allowed_sources.size(); ++i) {
    auto source = ParseSNMPSource(snmp.allowed_sources[i]);
    if (!source) out.Add("snmp.allowed_sources[{}]: {}", i, source.error());
  }
  const bool known = !snmp.provisioned_user.empty() && snmp.provisioned_user == snmp.username;
  if (!known && !snmp.HasPendingCredentials()) {
    out.Add("snmp: auth_passphrase and priv_passphrase are required for a new or renamed user");
  }
}

net::Ip withoutHostBits(const net::Ip& ip, int prefix) {
  std::vector<uint8_t> bytes(ip.bytes().begin(), ip.bytes().end());
  for (size_t bit = prefix; bit < bytes.size() * 8; ++bit) bytes[bit / 8] &= ~(0x80 >> bit % 8);
  return *net::Ip::FromBytes(bytes);
}

}  // namespace

std::vector<std::string> Config::Validate() const {
  Messages out;
  if (!hostname.empty() && !isHostname(hostname)) {
    out.Add(
        "hostname: must start with a letter, contain only alphanumeric and hyphens, max 63 chars");
  }
  checkNetwork(network, out);
  for (size_t i = 0; i < dns.servers.size(); ++i) {
    if (net::Ip::Parse(dns.servers[i])) continue;
    out.Add("dns.servers[{}]: {} is not a valid IP", i, text::Quote(dns.servers[i]));
  }
  for (size_t i = 0; i < ntp.servers.size(); ++i) {
    if (ntp.servers[i].empty()) out.Add("ntp.servers[{}]: must not be empty", i);
  }
  if (proxy.enabled && proxy.http.empty() && proxy.https.empty()) {
    out.Add("proxy: at least one of http or https must be set when enabled");
  }
  if (ssh.port < 0 || ssh.port > 65535) out.Add("ssh.port: must be between 1 and 65535");
  if (ssh.port == 2222 || ssh.port == 2223) {
    out.Add("ssh.port: 2222 and 2223 are reserved for Tovak internal SSH services");
  }
  checkSNMPCredentials(snmp, out);
  if (snmp.enabled) checkEnabledSNMP(snmp, out);
  return std::move(out.list);
}

Result<net::Cidr> ParseSNMPSource(std::string_view source) {
  auto invalid = [&] { return Fail("{} is not a valid IP or CIDR", text::Quote(source)); };
  const auto halves = text::Cut(source, "/");
  const auto ip = net::Ip::Parse(halves ? halves->first : source);
  if (!ip) return invalid();
  const int bits = static_cast<int>(ip->bytes().size()) * 8;
  if (!halves) return net::Cidr{*ip, bits};

  int prefix = text::IsDigits(halves->second) ? text::ToInt(halves->second).value_or(-1) : -1;
  if (prefix > 0 && ip->IsV4() && source.contains(':')) prefix -= kMappedPrefix;
  if (prefix < 0 || prefix > bits) return invalid();
  if (prefix == 0) return Fail("{} matches every address", text::Quote(source));
  return net::Cidr{withoutHostBits(*ip, prefix), prefix};
}

bool IsInterfaceName(std::string_view name) {
  return !name.empty() && isAlphanumericOr("_-", name);
}

}  // namespace tovak::vozida::config
