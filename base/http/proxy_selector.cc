#include <algorithm>

#include "base/http/client.h"
#include "base/net/address.h"
#include "base/os/env.h"
#include "base/text/text.h"

namespace tovak::http {
namespace {

std::string variable(const std::string& name) {
  const std::string value = os::Getenv(name);
  return value.empty() ? os::Getenv(text::ToLower(name)) : value;
}

// An entry is "*", a network, or an address or domain with an optional port. A domain covers what
// lies below it, and itself unless it begins with "." or "*.".
bool covers(std::string_view entry, const net::HostPort& target) {
  if (entry == "*") return true;
  const auto ip = net::Ip::Parse(target.host);
  if (const auto network = net::Cidr::Parse(entry)) return ip && network->Contains(*ip);
  const auto [host, port] =
      net::SplitHostPort(entry).value_or(net::HostPort{.host = std::string(entry)});
  if (host.empty() || (!port.empty() && port != target.port)) return false;
  if (ip) return ip == net::Ip::Parse(host);
  const std::string_view domain = text::TrimPrefix(host, "*");
  if (domain.starts_with('.')) return target.host.ends_with(domain);
  return target.host == host || target.host.ends_with("." + host);
}

bool bypassesProxy(const net::Url& url) {
  const auto target = net::SplitHostPort(text::ToLower(url.Address()));
  if (!target) return false;
  const auto ip = net::Ip::Parse(target->host);
  if (target->host == "localhost" || (ip && ip->IsLoopback())) return true;
  const std::string entries = text::ToLower(variable("NO_PROXY"));
  return std::ranges::any_of(text::Split(entries, ","), [&](std::string_view entry) {
    return covers(text::TrimSpace(entry), *target);
  });
}

}  // namespace

Result<std::optional<net::Url>> ProxyFromEnvironment(const net::Url& target) {
  const std::string proxy = variable(target.scheme == "https" ? "HTTPS_PROXY" : "HTTP_PROXY");
  if (proxy.empty() || bypassesProxy(target)) return std::nullopt;
  return TRY(net::Url::Parse(proxy.contains("://") ? proxy : "http://" + proxy),
             "invalid proxy address");
}

ProxySelector FixedProxy(std::string_view url) {
  if (url.empty()) return nullptr;
  return [proxy = net::Url::Parse(url)](const net::Url&) -> Result<std::optional<net::Url>> {
    return TRY(proxy);
  };
}

}  // namespace tovak::http
