/*
 * Sets up the Unix socket, maps paths to handlers and serves until the lifetime context ends.
 * Start prepares the socket file, fills a router and blocks in http::Serve. A request then passes
 * through serve, which logs it, to the router and on to a wrapper that checks the method, calls
 * the handler and gives its result to Respond. The health and diagnostics routes bypass that
 * wrapper and write their own responses.
 */
#include "vozida/internal/server/server.h"

#include <algorithm>

#include "base/http/server.h"
#include "base/os/env.h"
#include "base/os/file.h"
#include "vozida/internal/log/log.h"

namespace tovak::vozida::server {
namespace {

// Production sockets belong to root and the tovak group, so members of that group can connect
// without being root. Dev mode skips the change of owner, which needs privileges and an existing
// group.
Result<void> setSocketPermissions(const std::string& path, bool dev_mode) {
  if (!dev_mode) {
    const gid_t group = TRY(os::LookupGroup("tovak"), "look up tovak group");
    TRY(os::Lchown(path, {0, group}), "chown socket to root:tovak");
  }
  // Set explicitly because chmod, unlike the mode given when a file is created, is not reduced by
  // the umask.
  return os::Chmod(path, 0660);
}

// Reading uses up the body, so it is put back afterwards for the handler. An oversized body is
// replaced by a reader that fails with the same error, and the handler then refuses it just as it
// would outside dev mode.
void logBody(http::Request& request) {
  auto body = request.body.ReadAll(kMaxBody);
  if (!body) {
    // The handler is to meet the same failure.
    request.body = {
        [error = body.error()](std::span<char>) -> Result<size_t> { return Fail(error); },
        std::nullopt};
    return;
  }
  if (!body->empty()) Log("[server] [dev] request body: {}", *body);
  request.body = *std::move(body);
}

// The stub's bundle touches nothing of the machine it runs on.
diagnostics::GenerateOptions diagnosticsOptions(const Options& options, executor::Executor& exec) {
  if (!options.stub_mode) return diagnostics::DefaultGenerateOptions(diagnostics::DefaultRoot());
  return diagnostics::StubGenerateOptions(
      options.stub_root, [&exec](const Context& ctx, std::vector<std::string> argv) {
        // The executor is captured by reference and has to outlive the options that hold this
        // function.
        return exec.RunCommand(ctx, std::move(argv));
      });
}

}  // namespace

// The store, executor, clock and applier are kept by reference and must outlive the server.
// Members are initialised in the order of their declaration, so diagnostics_options_ can read
// options_ and exec_; the `options` parameter has been moved from by then.
Server::Server(Context lifetime, Options options, config::Store& store, executor::Executor& exec,
               clock::Service& clock_service, applier::Applier& applier)
    : lifetime_(std::move(lifetime)),
      options_(std::move(options)),
      store_(store),
      exec_(exec),
      clock_(clock_service),
      applier_(applier),
      partitions_(exec),
      storage_(exec, SystemClock()),
      reboot_(exec, SystemClock()),
      diagnostics_options_(diagnosticsOptions(options_, exec_)) {}

Result<void> Server::Start() {
  const std::string& path = options_.socket_path;
  TRY(os::MkdirAll(os::Dir(path)), "failed to create socket directory");
  // Binding fails if the path exists, so a socket left by an earlier run has to go. A missing file
  // is fine; any other failure, such as a denied permission, ends the start.
  if (auto removed = os::Remove(path); !os::IsNotExist(removed))
    TRY(removed, "failed to remove stale socket");
  auto listener = TRY(net::Listener::Unix(path, 0660), "failed to listen on unix socket {}", path);
  // Set up only once the socket exists, and ahead of the permissions step, so that a failure there
  // removes the file too.
  Defer remove([&] {
    if (auto removed = os::Remove(path); !removed)
      Log("[main] error during shutdown: {}", removed.error());
  });
  TRY(setSocketPermissions(path, options_.dev_mode), "socket permissions");

  // Local to this call, yet passed by reference below: this holds because Serve returns only when
  // serving is over.
  http::Router router;
  registerRoutes(router);
  Log("[server] listening on {}", path);
  // The budget comes to 4 × 1048576 = 4194304 bytes, room for four bodies of the largest size that
  // ReadBody accepts.
  return http::Serve(lifetime_, listener, std::bind_front(&Server::serve, this, std::cref(router)),
                     // A few bodies at their limit at once: its clients send small ones.
                     {.idle_timeout = 90s,
                      .memory_budget = 4 * kMaxBody,
                      .body_in_memory = [](const http::Request&) { return kMaxBody; }});
}

void Server::serve(const http::Router& router, http::Request& request,
                   http::ResponseWriter& writer) const {
  Log("[server] {} {}", request.method, request.path);
  // Has to run before the router, since the handler would leave nothing to print. PUT and PATCH
  // bodies are not logged.
  if (options_.dev_mode && request.method == "POST") logBody(request);
  router(request, writer);
  if (options_.dev_mode)
    Log("[server] [dev] {} {} -> {}", request.method, request.path, writer.status());
}

void Server::registerRoutes(http::Router& router) {
  // Ties a path to its handler. A path that ends in a slash belongs to a handler that parses the
  // remainder itself.
  struct Route {
    const char* path;
    std::vector<std::string_view> methods;  // None leaves the check to the handler.
    Reply (Server::*handle)(http::Request&);
    // Used only when the handler succeeds. Reboot and shutdown answer 202, as the action is
    // accepted but not yet complete.
    int success = 200;
  };
  // clang-format off
  const Route routes[] = {
      {"/api/v1/config",                        {"GET", "PUT"},     &Server::handleConfig},
      {"/api/v1/config/",                       {},                 &Server::handleConfigSection},
      {"/api/v1/apply",                         {"POST"},           &Server::handleApply},
      {"/api/v1/keyboard/load",                 {"POST"},           &Server::handleKeyboardLoad},
      {"/api/v1/network/dhcp-acquire",          {"POST"},           &Server::handleDhcpAcquire},
      {"/api/v1/connectivity/check",            {"POST"},           &Server::handleConnectivityCheck},
      {"/api/v1/disks",                         {"GET"},            &Server::handleDisks},
      {"/api/v1/media",                         {"GET"},            &Server::handleMedia},
      {"/api/v1/media/",                        {},                 &Server::handleMediaAction},
      {"/api/v1/network/current-address",       {"GET"},            &Server::handleCurrentNetworkAddress},
      {"/api/v1/network-interfaces",            {"GET"},            &Server::handleNetworkInterfaces},
      {"/api/v1/network-interfaces/link-check", {"POST"},           &Server::handleNetworkInterfaceLinkCheck},
      {"/api/v1/reboot",                        {"POST"},           &Server::handleReboot, 202},
      {"/api/v1/shutdown",                      {"POST"},           &Server::handleShutdown, 202},
      {"/api/v1/factory-reset",                 {"POST"},           &Server::handleFactoryReset},
      {"/api/v1/status",                        {"GET"},            &Server::handleStatus},
      {"/api/v1/os-setup/complete",             {"POST"},           &Server::handleOSSetupComplete},
      {"/api/v1/clock",                         {"GET", "POST"},    &Server::handleClock},
      {"/api/v1/launcher-ssh-key",              {"POST", "DELETE"}, &Server::handleLauncherSSHKey},
      {"/api/v1/partitions/status",             {"GET"},            &Server::handlePartitionStatus},
      {"/api/v1/partitions/stage",              {"POST"},           &Server::handlePartitionStage},
      {"/api/v1/partitions/flip",               {"POST"},           &Server::handlePartitionFlip},
      {"/api/v1/storage/status",                {"GET"},            &Server::handleStorageStatus},
      {"/api/v1/storage/expand",                {"POST"},           &Server::handleStorageExpand},
      {"/api/v1/storage/add-disk",              {"POST"},           &Server::handleStorageAddDisk},
  };
  // clang-format on
  for (const Route& route : routes) {
    // The route is captured by copy because the table is gone once this method returns, while the
    // router still calls the function. A GET on /api/v1/apply finds no match in {"POST"}, so the
    // handler is not called and the answer is 405.
    router.Handle(route.path, [this, route](http::Request& request, http::ResponseWriter& writer) {
      const bool allowed =
          route.methods.empty() || std::ranges::count(route.methods, request.method) > 0;
      Respond(writer, allowed ? (this->*route.handle)(request) : MethodNotAllowed(), route.success);
    });
  }
  // The two that do not answer in JSON.
  router.Handle("/health", [](http::Request&, http::ResponseWriter& writer) {
    // Answers any method, and consults neither the store nor the machine, so it shows only that
    // the server is responding.
    writer.Send(200, "text/plain; charset=utf-8", "OK");
  });
  // Takes the writer directly, so neither the method check nor Respond applies: the handler has to
  // see to both itself.
  router.Handle("/api/v1/diagnostics", this, &Server::handleDiagnostics);
}

}  // namespace tovak::vozida::server
