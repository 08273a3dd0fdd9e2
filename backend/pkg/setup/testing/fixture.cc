/*
 * Wires a setup service to a home directory, a clock and a TLS server that belong to the test. The
 * server looks up each request's path in a locked table, which tests fill through OnCloud.
 */
#include "backend/pkg/setup/testing/fixture.h"

namespace tovak::test {

SetupTest::SetupTest()
    : cloud_(
          [this](http::Request& request, http::ResponseWriter& reply) {
            // Copies the handler out, so the lock is not held while it runs. An unknown path
            // yields an empty handler, hence the 404.
            const http::Handler handler = (*cloud_routes_.Lock())[request.path];
            handler ? handler(request, reply) : reply.NotFound();
          },
          {.tls = true}),
      db_(Must(db::Database::New(home_ / "launcher.db"))),
      service_(*db_, daemon_,
               {.root = home_.path(),
                .cache_dir = home_ / "cache",
                .cert_dir = home_ / "certs",
                .seed_dir = home_ / "seeds",
                .clock = clock_,
                .transport = cloud_.client_options()}) {
  service_.RegisterHandlers(router_);
}

void SetupTest::OnCloud(const std::string& path, http::Handler handler) {
  (*cloud_routes_.Lock())[path] = std::move(handler);
}

void SetupTest::OnCloud(const std::string& path, int status, std::string body) {
  OnCloud(path, [status, body](http::Request&, http::ResponseWriter& reply) {
    reply.Send(status, "application/octet-stream", body);
  });
}

}  // namespace tovak::test
