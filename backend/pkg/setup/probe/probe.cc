/*
 * Tries a route to the cloud and vets the texts that describe one. A test runs from
 * testConnectivity to reachPackageService, which has testClient turn the route into an HTTP
 * client, posts one metadata query and judges the status. A failure at any of these steps comes
 * back as the message of the verdict. checkProxyURL serves both the test and ValidateAirgapRoute,
 * so the two accept the same proxy URLs. Nothing here keeps state between calls.
 */
#include "backend/pkg/setup/probe/probe.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/outbound/connectivity.h"
#include "backend/pkg/setup/outbound/gateway.h"
#include "backend/pkg/setup/outbound/proxy_url.h"
#include "core/pkg/buildsettings/settings.h"

namespace tovak::setup {
namespace {

using launcherlog::Debug;
using launcherlog::Info;

// No error quotes the text, which may hold a password.
Result<void> checkProxyURL(std::string_view text) {
  const auto url = net::Url::Parse(text);
  if (!url) return Fail("Invalid proxy URL: malformed URL");
  if (url->scheme != "http" && url->scheme != "https") {
    return Fail("Proxy URL must use http:// or https://");
  }
  if (url->host.empty()) return Fail("Proxy URL must include host");
  return {};
}

// `options` is the caller's base, taken by value: timeout, dialling and proxy are set on this
// copy, and its other settings pass through.
Result<http::Client> testClient(const TestRoute& route, http::ClientOptions options) {
  options.timeout = 10s;
  if (!route.overrides.empty()) {
    // The map is copied into the callback because the returned client may outlive `route`. Only an
    // exact match of the address is replaced; any other is dialled as given.
    options.dial_address = [overrides = route.overrides](const std::string& address) {
      const auto other = overrides.find(address);
      if (other == overrides.end()) return address;
      Debug("[Connectivity Test] Resolving {} to {}", address, other->second);
      return other->second;
    };
  }
  if (route.proxy_url.empty()) {
    Debug("[Connectivity Test] Direct connection (no proxy)");
    options.proxy = http::ProxyFromEnvironment;
  } else {
    // Comes before the log line and the client, so a malformed URL reaches neither and its error
    // goes back to the caller.
    TRY(checkProxyURL(route.proxy_url));
    Info("[Connectivity Test] Using proxy: {}", maskPassword(route.proxy_url));
    options.proxy = http::FixedProxy(route.proxy_url);
  }
  return http::Client(std::move(options));
}

Result<void> reachPackageService(const Context& ctx, const TestRoute& route,
                                 const std::string& domain, http::ClientOptions base) {
  const http::Client client = TRY(testClient(route, std::move(base)));
  const std::string host = fmt::format("{}.{}", buildsettings::kServicesLabel, domain);
  Info("[Connectivity Test] Checking access to {}", host);
  const std::string url = fmt::format("https://{}/v1/package/metadata", host);
  // The parsed value is dropped: this only turns a domain that makes no valid URL into an error of
  // its own before anything is sent.
  TRY(net::Url::Parse(url), "Failed to create request");

  const json::Value question{{"component", "ovix"}, {"arch", "x86_64"}};
  const auto response = client.Do(ctx, http::JsonRequest("POST", url, question));
  if (!response) {
    launcherlog::Error("[Connectivity Test] Connection to {} failed: {}", host, response.error());
    return Fail(response.error(), "Connection failed");
  }
  // 200 to 499 count as reached, so a 404 passes while a 503 fails.
  if (response->status < 200 || response->status >= 500) {
    launcherlog::Error("[Connectivity Test] {} returned status {}", host, response->status);
    return Fail("Package service returned status: {}", response->status);
  }
  Info("[Connectivity Test] {} is reachable (status {})", host, response->status);
  return {};
}

}  // namespace

TestRoute GatewayTestRoute(const std::string& tenant, const std::string& gateway_address) {
  TestRoute route{.proxy_url = GenerateProxyURL(tenant, "*." + tenant, /*secure=*/true)};
  if (const auto proxy = ParseProxyURL(route.proxy_url)) {
    // The key is the host as parsed back from the generated URL. If that URL does not parse, the
    // route carries no override.
    route.overrides[proxy->host] = gateway_address;
    Debug("[Connectivity Test] DNS mapping: {} -> {}", proxy->host, gateway_address);
  }
  return route;
}

Verdict testConnectivity(const Context& ctx, const TestRoute& route,
                         const std::string& services_domain, http::ClientOptions base) {
  const auto reached = reachPackageService(ctx, route, services_domain, std::move(base));
  if (!reached) return {false, reached.error().message()};
  return {true, route.proxy_url.empty()
                    ? "Direct connection successful - package service accessible"
                    : "Proxy connection successful - package service accessible"};
}

// Returns at the first bad value, the proxy URL before the gateway address. The specific reason
// from checkProxyURL is replaced by one general message.
Result<void> ValidateAirgapRoute(std::string_view gateway_address, std::string_view proxy_url) {
  if (!proxy_url.empty() && !checkProxyURL(proxy_url)) {
    return Fail("proxy URL must be a valid http:// or https:// URL with a host");
  }
  if (!gateway_address.empty()) {
    TRY(ValidateUpstream(gateway_address), "invalid Quillon Gateway address");
  }
  return {};
}

Result<std::string> UnmaskProxyURL(const Context& ctx, db::Database& db, std::string posted) {
  const auto stored = GetOutboundConnectivity(ctx, db);
  // Must stand between the read and the comparison: a read cut short by `ctx` would otherwise look
  // like having nothing stored, and the masked text would be returned as if it were a real URL.
  // Other read errors do fall back to `posted`.
  TRY(ctx.Check());
  return stored && stored->GetDisplayProxyURL() == posted ? stored->proxy_url : posted;
}

// An answer with any status is a success here, and an error means that no answer came. The changes
// to `transport` are made on the caller's copy.
Result<int> AskLoginHost(const Context& ctx, const std::string& tenant,
                         http::ClientOptions transport) {
  transport.tls.certificate = nullptr;
  transport.follow_redirects = false;
  return TRY(http::Client(std::move(transport)).Get(ctx, LoginURL(tenant) + "/")).status;
}

}  // namespace tovak::setup
