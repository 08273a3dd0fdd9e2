#include "backend/cmd/korvend/daemon/vozida.h"

#include <algorithm>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/tunnel/server.h"
#include "base/http/reverse_proxy.h"
#include "base/net/address.h"
#include "base/text/text.h"

namespace tovak::daemon {
namespace {

constexpr Duration kDialTimeout = 5s;
constexpr Duration kStatusTimeout = 1500ms;
constexpr Duration kSSHKeyTimeout = 10s;
constexpr char kSSHKeyPath[] = "/api/v1/launcher-ssh-key";
constexpr std::string_view kProxyPrefix = "/api/system";
// vozida's own bound on a request body.
constexpr size_t kMaxProxiedBody = 1 << 20;
// vozida holds a body several times over while it reads and checks it, and runs as root. A console
// has a request or two in flight; more than a few at once come from someone else, and wait.
const http::InFlightLimit kVozidaInFlight{
    .requests = 4,
    .wait = 5s,
    .busy = "vozida is busy: too many requests in progress; try again shortly",
};

// What the two consoles ask of vozida. The rest of its routes are for korvend itself, which calls
// them on the socket, for corrin, or for nobody; the open API must not reach them. A "*" stands for
// one segment of the path.
//
// Only the text console on the appliance's own screen asks most of them, and they hand over the
// operating system: the record holds the administrator's password hash, and applying it sets that
// password and starts the SSH daemon. Those are served to programs on the machine alone. The web
// console, which may be anywhere, asks only for the address and the diagnostics bundle.
struct ConsoleRoute {
  std::string_view method;
  std::string_view path;
  bool anywhere = false;
};
constexpr bool kAnywhere = true;
// clang-format off
constexpr ConsoleRoute kConsoleRoutes[] = {
    {"GET",   "/api/v1/config"},
    {"PUT",   "/api/v1/config"},
    {"PATCH", "/api/v1/config/*"},
    {"POST",  "/api/v1/apply"},
    {"POST",  "/api/v1/keyboard/load"},
    {"POST",  "/api/v1/network/dhcp-acquire"},
    {"POST",  "/api/v1/connectivity/check"},
    {"GET",   "/api/v1/media"},
    {"GET",   "/api/v1/media/*/files"},
    {"POST",  "/api/v1/media/*/read"},
    {"GET",   "/api/v1/network/current-address", kAnywhere},
    {"GET",   "/api/v1/network-interfaces"},
    {"POST",  "/api/v1/network-interfaces/link-check"},
    {"POST",  "/api/v1/reboot"},
    {"POST",  "/api/v1/shutdown"},
    {"POST",  "/api/v1/os-setup/complete"},
    {"GET",   "/api/v1/diagnostics",              kAnywhere},
};
// clang-format on

bool matches(std::string_view pattern, std::string_view path) {
  const auto wanted = text::Split(pattern, "/"), given = text::Split(path, "/");
  if (wanted.size() != given.size()) return false;
  for (size_t i = 0; i < wanted.size(); ++i) {
    const bool any = wanted[i] == "*" && !given[i].empty() && given[i] != "." && given[i] != "..";
    if (!any && wanted[i] != given[i]) return false;
  }
  return true;
}

// `path` as vozida is to see it.
const ConsoleRoute* consoleRoute(std::string_view method, std::string_view path) {
  const auto found = std::ranges::find_if(kConsoleRoutes, [&](const ConsoleRoute& route) {
    return route.method == method && matches(route.path, path);
  });
  return found == std::end(kConsoleRoutes) ? nullptr : found;
}

struct VozidaStatus {
  bool os_setup_complete = false;

  static constexpr auto kFields =
      json::Fields(json::Field("os_setup_complete", &VozidaStatus::os_setup_complete));
};

Result<VozidaStatus> askStatus(const Context& ctx, const http::Client& client, Duration timeout) {
  auto response = TRY(client.Do(ctx, {.url = "http://vozida/api/v1/status", .timeout = timeout}),
                      "query vozida status");
  const std::string body = TRY(response.body.ReadAll(), "read vozida status");
  if (response.status != 200) return Fail("vozida status returned {}", response.status);
  return TRY(json::Read<VozidaStatus>(body), "decode vozida status");
}

}  // namespace

bool FromThisMachine(const http::Request& request) {
  const auto peer = net::SplitHostPort(request.remote_address);
  const auto ip = peer ? net::Ip::Parse(peer->host) : std::nullopt;
  return ip && ip->IsLoopback() && ip != net::Ip::Parse(tunnel::kBridgeSourceAddress);
}

bool RequireThisMachine(const http::Request& request, http::ResponseWriter& reply) {
  if (FromThisMachine(request)) return true;
  reply.Error(403, fmt::format("Forbidden: {} {} is served only on the appliance itself",
                               request.method, request.path));
  return false;
}

Vozida::Vozida(const std::string& socket_path)
    : client_(vozidaclient::NewHTTPClient(socket_path)),
      json_(vozidaclient::NewVozidaJSON(socket_path)) {}

bool Vozida::isOSSetupComplete(const Context& ctx) {
  if (!os_setup_complete_) refreshVozidaOSSetupComplete(ctx, kStatusTimeout);
  return os_setup_complete_;
}

void Vozida::refreshVozidaOSSetupComplete(const Context& ctx, Duration timeout) {
  const auto status = askStatus(ctx, client_, timeout);
  if (!status) return launcherlog::Debug("[Stage] {}", status.error());
  const bool known = os_setup_complete_.exchange(status->os_setup_complete);
  if (status->os_setup_complete && !known)
    launcherlog::Info("[Stage] vozida reports OS setup complete");
}

void Vozida::invalidateVozidaOSSetupCache() {
  os_setup_complete_ = false;
  launcherlog::Debug("[Stage] vozida OS-setup cache invalidated");
}

http::Handler Vozida::vozidaProxy() {
  http::Handler forward = http::ReverseProxy({
      .unix_socket = socket_path(),
      .dial_timeout = kDialTimeout,
      // A client that is slow to send its body would otherwise hold one of vozida's connections.
      .buffer_request_body = kMaxProxiedBody,
      .in_flight = kVozidaInFlight,
      .on_response =
          [this](const http::Request& request, const http::Response& response) {
            if (response.status == 200 && request.method == "POST" &&
                request.path.ends_with("/api/v1/os-setup/complete")) {
              invalidateVozidaOSSetupCache();
            }
          },
      .on_error =
          [](const http::Request& request, http::ResponseWriter& reply, const Error& error) {
            launcherlog::Error("[vozida-proxy] {} {}: {}", request.method, request.path, error);
            reply.Error(502, "vozida unavailable: " + error.message());
          },
  });
  return [forward = std::move(forward)](http::Request& request, http::ResponseWriter& reply) {
    // The router took the path under the prefix, so what is left begins with "/". It is judged,
    // then sent on as it stands: the guard and vozida read one path.
    const std::string path(text::TrimPrefix(request.path, kProxyPrefix));
    const ConsoleRoute* route = consoleRoute(request.method, path);
    if (!route) {
      return reply.Error(403, fmt::format("Forbidden: {} {} is not a console route", request.method,
                                          request.path));
    }
    if (!route->anywhere && !RequireThisMachine(request, reply)) return;
    request.path = path;
    forward(request, reply);
  };
}

void Vozida::syncApplianceSSHKey(const Context& ctx, const std::string& key) const {
  const Context limited = ctx.WithTimeout(kSSHKeyTimeout);
  if (key.empty()) {
    if (auto sent = json_(limited, {"DELETE", kSSHKeyPath}); !sent) {
      return launcherlog::Warn("[sshd] Failed to remove appliance SSH key via vozida: {}",
                               sent.error());
    }
    return launcherlog::Info(
        "[sshd] Appliance SSH key removed for tovak-admin (launcher not registered)");
  }
  const json::Value body = {{"public_key", key}};
  if (auto sent = json_(limited, {"POST", kSSHKeyPath, body}); !sent) {
    return launcherlog::Warn("[sshd] Failed to install appliance SSH key via vozida: {}",
                             sent.error());
  }
  launcherlog::Info("[sshd] Appliance SSH key installed for tovak-admin via vozida");
}

}  // namespace tovak::daemon
