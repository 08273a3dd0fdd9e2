// The operating system's configuration, which vozida keeps and applies.

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace tovak::tolvi {

struct OsKeyboardConfig {
  std::string layout;
  std::string variant;

  static constexpr auto kFields =
      json::Fields(json::Field("layout", &OsKeyboardConfig::layout).Defaulted(),
                   json::Field("variant", &OsKeyboardConfig::variant).Defaulted());
};

struct OsNetworkConfig {
  std::string interface;
  std::string mode;     // "dhcp" or "static".
  std::string address;  // With its prefix length.
  std::string gateway;

  static constexpr auto kFields =
      json::Fields(json::Field("interface", &OsNetworkConfig::interface).Defaulted(),
                   json::Field("mode", &OsNetworkConfig::mode).Defaulted(),
                   json::Field("address", &OsNetworkConfig::address).Defaulted(),
                   json::Field("gateway", &OsNetworkConfig::gateway).Defaulted());
};

struct OsDnsConfig {
  std::vector<std::string> servers;
  std::vector<std::string> search_domains;

  static constexpr auto kFields =
      json::Fields(json::Field("servers", &OsDnsConfig::servers).Defaulted(),
                   json::Field("search_domains", &OsDnsConfig::search_domains).Defaulted());
};

struct OsNtpConfig {
  bool enabled = false;
  std::vector<std::string> servers;

  static constexpr auto kFields =
      json::Fields(json::Field("enabled", &OsNtpConfig::enabled).Defaulted(),
                   json::Field("servers", &OsNtpConfig::servers).Defaulted());
};

struct OsProxyConfig {
  bool enabled = false;
  std::string http;
  std::string https;
  std::string no_proxy;

  static constexpr auto kFields =
      json::Fields(json::Field("enabled", &OsProxyConfig::enabled).Defaulted(),
                   json::Field("http", &OsProxyConfig::http).Defaulted(),
                   json::Field("https", &OsProxyConfig::https).Defaulted(),
                   json::Field("no_proxy", &OsProxyConfig::no_proxy).Defaulted());
};

struct OsSshConfig {
  uint16_t port = 0;  // 0 when not set.

  static constexpr auto kFields = json::Fields(json::Field("port", &OsSshConfig::port).Defaulted());
};

struct OsFirewallConfig {
  bool restrict_web_ui = false;

  static constexpr auto kFields =
      json::Fields(json::Field("restrict_web_ui", &OsFirewallConfig::restrict_web_ui).Defaulted());
};

struct OsSnmpConfig {
  bool enabled = false;
  std::vector<std::string> allowed_sources;
  std::string username;
  std::string provisioned_user;  // The user whose passphrases are in place.

  static constexpr auto kFields =
      json::Fields(json::Field("enabled", &OsSnmpConfig::enabled).Defaulted(),
                   json::Field("allowed_sources", &OsSnmpConfig::allowed_sources).Defaulted(),
                   json::Field("username", &OsSnmpConfig::username).Defaulted(),
                   json::Field("provisioned_user", &OsSnmpConfig::provisioned_user).Defaulted());
};

struct OsConfig {
  OsKeyboardConfig keyboard;
  std::string hostname;
  OsNetworkConfig network;
  OsDnsConfig dns;
  std::string timezone;
  OsNtpConfig ntp;
  OsProxyConfig proxy;
  OsSshConfig ssh;
  OsFirewallConfig firewall;
  OsSnmpConfig snmp;
  std::string apk_mirror;
  std::string admin_username;
  std::string admin_password_hash;
  bool os_setup_complete = false;

  static constexpr auto kFields = json::Fields(
      json::Field("keyboard", &OsConfig::keyboard),
      json::Field("hostname", &OsConfig::hostname).Defaulted(),
      json::Field("network", &OsConfig::network), json::Field("dns", &OsConfig::dns),
      json::Field("timezone", &OsConfig::timezone).Defaulted(), json::Field("ntp", &OsConfig::ntp),
      json::Field("proxy", &OsConfig::proxy), json::Field("ssh", &OsConfig::ssh).Defaulted(),
      json::Field("firewall", &OsConfig::firewall).Defaulted(),
      json::Field("snmp", &OsConfig::snmp).Defaulted(),
      json::Field("apk_mirror", &OsConfig::apk_mirror).Defaulted(),
      json::Field("admin_username", &OsConfig::admin_username).Defaulted(),
      json::Field("admin_password_hash", &OsConfig::admin_password_hash).Defaulted(),
      json::Field("os_setup_complete", &OsConfig::os_setup_complete).Defaulted());
};

}  // namespace tovak::tolvi
