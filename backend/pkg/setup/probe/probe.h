// Tries a way to the cloud before it is saved.

#pragma once

#include <string>
#include <string_view>

#include "backend/pkg/setup/outbound/client.h"

namespace tovak::setup {

// What a test found, in words for the operator.
struct Verdict {
  bool ok = false;
  std::string message;
};

struct TestRoute {
  std::string proxy_url;  // With none, the process environment decides.
  AddressOverrides overrides;
};

// Through the proxy of the tenant's gateway, dialled at `gateway_address`.
TestRoute GatewayTestRoute(const std::string& tenant, const std::string& gateway_address);

// Whether the package service under `services_domain` answers, within 10 s. Any status below 500
// will do, since the request carries no credential. The client is built upon `base`.
Verdict testConnectivity(const Context& ctx, const TestRoute& route,
                         const std::string& services_domain, http::ClientOptions base = {});

// Either may be empty.
Result<void> ValidateAirgapRoute(std::string_view gateway_address, std::string_view proxy_url);

// The consoles know the stored proxy URL only with its password masked. For exactly that text this
// gives the stored URL, and any other text back as it is. Fails only when `ctx` ends while it waits
// for the store.
Result<std::string> UnmaskProxyURL(const Context& ctx, db::Database& db, std::string posted);

// The status with which the tenant's login host answers. Redirects are not followed, and no client
// certificate is offered.
Result<int> AskLoginHost(const Context& ctx, const std::string& tenant,
                         http::ClientOptions transport);

// Without a closing "/".
inline std::string LoginURL(const std::string& tenant) { return "https://login." + tenant; }

}  // namespace tovak::setup
