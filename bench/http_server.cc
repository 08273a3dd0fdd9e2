// Serves the small JSON reply that http_server.py measures, on the address given.

#include "base/http/router.h"
#include "base/http/server.h"

using namespace tovak;

namespace {

Result<void> serve(std::string_view address) {
  http::Router router({.clean_paths = true, .redirect_prefixes = true});
  // The values are constants, so every reply carries the same body.
  router.Handle("/api/status", [](http::Request& request, http::ResponseWriter& reply) {
    if (!http::RequireMethod(request, reply, "GET")) return;
    reply.Json(200, {{"state", "running"}, {"uptime", 12345}});
  });
  // An address that cannot be listened on ends here, and main prints the error.
  auto listener = TRY(net::Listener::Tcp(address));
  return http::Serve({}, listener, router);
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong argument count takes the path of a failed server: message on stderr, exit code 1.
  const auto served = argc == 2 ? serve(argv[1]) : Fail("usage: http_server HOST:PORT");
  if (!served) fmt::print(stderr, "{}\n", served.error());
  return served ? 0 : 1;
}
