// The OS configuration record: everything that vozida writes into the operating system.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "base/net/address.h"

namespace tovak::vozida::config {

struct KeyboardConfig {
  std::string layout, variant;

  static constexpr auto kFields = json::Fields(json::Field("layout", &KeyboardConfig::layout),
                                               json::Field("variant", &KeyboardConfig::variant));
};

struct NetworkConfig {
  std::string interface;
  std::string mac_address;  // Finds the card again when the kernel renames it.
  std::string mode;         // "dhcp" or "static".
  std::string address, gateway;

  static constexpr auto kFields = json::Fields(
      json::Field("interface", &NetworkConfig::interface),
      json::Field("mac_address", &NetworkConfig::mac_address),
      json::Field("mode", &NetworkConfig::mode), json::Field("address", &NetworkConfig::address),
      json::Field("gateway", &NetworkConfig::gateway));
};

struct DNSConfig {
  std::vector<std::string> servers, search_domains;

  static constexpr auto kFields =
      json::Fields(json::Field("servers", &DNSConfig::servers),
                   json::Field("search_domains", &DNSConfig::search_domains));
};

struct NTPConfig {
  bool enabled = false;
  std::vector<std::string> servers;

  static constexpr auto kFields = json::Fields(json::Field("enabled", &NTPConfig::enabled),
                                               json::Field("servers", &NTPConfig::servers));
};

struct ProxyConfig {
  bool enabled = false;
  std::string http, https, no_proxy;

  static constexpr auto kFields = json::Fields(
      json::Field("enabled", &ProxyConfig::enabled), json::Field("http", &ProxyConfig::http),
      json::Field("https", &ProxyConfig::https), json::Field("no_proxy", &ProxyConfig::no_proxy));
};

struct SSHConfig {
  int64_t port = 0;  // 0 stands for kDefaultSSHPort.

  static constexpr auto kFields = json::Fields(json::Field("port", &SSHConfig::port));
};

struct FirewallConfig {
  bool restrict_web_ui = false;

  static constexpr auto kFields =
      json::Fields(json::Field("restrict_web_ui", &FirewallConfig::restrict_web_ui));
};

struct SNMPConfig {
  bool enabled = false;
  std::vector<std::string> allowed_sources;
  std::string username;
  // Kept only until an apply has created the user from them, and never handed out.
  std::string auth_passphrase, priv_passphrase;
  std::string provisioned_user;  // The user that the agent knows. No client can set it.

  bool HasPendingCredentials() const {
    return !auth_passphrase.empty() || !priv_passphrase.empty();
  }

  static constexpr auto kFields =
      json::Fields(json::Field("enabled", &SNMPConfig::enabled),
                   json::Field("allowed_sources", &SNMPConfig::allowed_sources),
                   json::Field("username", &SNMPConfig::username),
                   json::Field("auth_passphrase", &SNMPConfig::auth_passphrase).OmitEmpty(),
                   json::Field("priv_passphrase", &SNMPConfig::priv_passphrase).OmitEmpty(),
                   json::Field("provisioned_user", &SNMPConfig::provisioned_user));
};

struct Config {
  KeyboardConfig keyboard;
  std::string hostname;
  NetworkConfig network;
  DNSConfig dns;
  std::string timezone;
  NTPConfig ntp;
  ProxyConfig proxy;
  SSHConfig ssh;
  FirewallConfig firewall;
  SNMPConfig snmp;
  std::string admin_password_hash;
  bool os_setup_complete = false;
  std::string firmware_type;

  // A message for each rule that the record breaks.
  std::vector<std::string> Validate() const;
  // The record as a client may see it.
  Config WithoutPassphrases() const;

  // None for an unknown name.
  std::optional<json::Value> GetSection(std::string_view name) const;
  // Merges `body` into an object section, or replaces a single value. May fail half way.
  Result<void> PatchSection(std::string_view name, std::string_view body);

  static constexpr auto kFields = json::Fields(
      json::Field("keyboard", &Config::keyboard), json::Field("hostname", &Config::hostname),
      json::Field("network", &Config::network), json::Field("dns", &Config::dns),
      json::Field("timezone", &Config::timezone), json::Field("ntp", &Config::ntp),
      json::Field("proxy", &Config::proxy), json::Field("ssh", &Config::ssh),
      json::Field("firewall", &Config::firewall), json::Field("snmp", &Config::snmp),
      json::Field("admin_password_hash", &Config::admin_password_hash),
      json::Field("os_setup_complete", &Config::os_setup_complete),
      json::Field("firmware_type", &Config::firmware_type));
};

inline constexpr int kDefaultSSHPort = 22;

// The record of a new machine.
Config Default();
// "keyboard, hostname, ..."
std::string SectionNames();

// Erases the pending passphrases after `applied` has reached the agent, and notes its user as
// provisioned. Credentials that were stored since then stay pending.
void CommitSNMPCredentials(Config& cfg, const SNMPConfig& applied);

// An address or a CIDR range as a network without host bits. Refuses one that matches everything.
Result<net::Cidr> ParseSNMPSource(std::string_view source);
// Whether the text is safe as an interface's name in a command or a path.
bool IsInterfaceName(std::string_view name);

}  // namespace tovak::vozida::config
